#!/usr/bin/env python3
"""kestrelon_collection end to end: the real terraform CLI, the built
provider and the local platform stand-in.

usage: collection_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (RFC3339_SECONDS, UUID, Workspace, create_cleanly, destroyed, each_fault, no_changes, no_crash,
                         one_error, plans, recreate, refresh_changes_nothing, run, trace_log)

# The sentence after a 404 that came before any other reply of that provider
# process: the base URL may be wrong.
FIRST_404 = r'(?:\. The request went to "[^"]+"\. If every object is reported missing, .+)?'

COLLECTION = """
resource "kestrelon_collection" "c" {
  slug         = "%(slug)s"
  display_name = "%(name)s"
}

data "kestrelon_collection" "c" {
  slug = kestrelon_collection.c.slug
}
"""

def q(text):
    """A text in a %q slot as the diagnostics show it, as a regex."""
    return re.escape(json.dumps(text))


def lifecycle(check, mock, root, provider_dir):
    ws = Workspace(root, "collection", provider_dir, mock, COLLECTION % {"slug": "devices", "name": "Devices"})
    r = ws.apply(log_level="trace")
    check(r.rc == 0, "apply creates the collection and reads the data source", r.text())
    no_crash(check, r, "apply")
    s = ws.state()
    c, ds = s.get("kestrelon_collection.c", {}), s.get("data.kestrelon_collection.c", {})
    check(c.get("id") == "devices" and c.get("slug") == "devices" and c.get("display_name") == "Devices" and
          c.get("instance_count") == 0 and c.get("schema_uri") is None and
          re.fullmatch(RFC3339_SECONDS, c.get("created_at", "")) is not None and
          re.fullmatch(RFC3339_SECONDS, c.get("updated_at", "")) is not None,
          "state: id is the slug, times in whole seconds, schema_uri null", json.dumps(c))
    check(ds == c, "data source finds the same collection", json.dumps(ds))
    posts = mock.requests("POST", "^/api/collections$")
    check(posts and posts[-1].get("json") == {"displayName": "Devices", "slug": "devices"},
          "create body holds displayName and slug only", json.dumps(posts[-1:]))
    log = trace_log(r)
    check('create collection "devices" resource' in log and '{"displayName":"Devices","slug":"devices"}' in log,
          "trace log has the create body and line", "log at " + r.log)

    refresh_changes_nothing(check, ws)

    # A new display name changes the collection in place.
    ws.write(COLLECTION % {"slug": "devices", "name": "Laptops"})
    plans(check, ws, "kestrelon_collection.c", "update", "a new display_name plans an in-place update")
    r = ws.apply()
    new = ws.state().get("kestrelon_collection.c", {})
    puts = mock.requests("PUT", "^/api/collections/devices$")
    check(r.rc == 0 and new.get("display_name") == "Laptops" and new.get("created_at") == c.get("created_at") and
          len(puts) == 1 and puts[0]["json"] == {"createdAt": "0001-01-01T00:00:00Z", "displayName": "Laptops",
                                                 "instanceCount": 0, "slug": "devices",
                                                 "updatedAt": "0001-01-01T00:00:00Z"},
          "update puts the whole collection and keeps created_at", r.text() + json.dumps(puts))
    check(mock.api("GET", "/collections/devices")[1].get("displayName") == "Laptops", "platform has the new name")
    no_changes(check, ws, "no changes after the update")

    # A new slug is a new collection.
    ws.write(COLLECTION % {"slug": "devices-2", "name": "Laptops"})
    plans(check, ws, "kestrelon_collection.c", "replace", "a new slug plans a replacement")
    r = ws.apply()
    check(r.rc == 0 and ws.state().get("kestrelon_collection.c", {}).get("id") == "devices-2" and
          mock.api("GET", "/collections/devices")[0] == 404,
          "replacement deletes the old collection and creates the new one", r.text())
    no_changes(check, ws, "no changes after the replacement")

    # Gone behind Terraform's back: removed on refresh and planned again.
    check(mock.delete_behind_terraform("/api/collections/devices-2") == 204, "stand-in deletes the collection")
    plans(check, ws, "kestrelon_collection.c", "create", "a collection gone from the platform is planned again")
    recreate(check, ws)

    # A collection that holds an instance is not deleted.
    status, _ = mock.api("PUT", "/collections/devices-2/instances/x1", {"data": {"a": 1}})
    check(status == 200, "instance put into the collection outside Terraform")
    before = ws.state()
    deletes_before = len(mock.requests("DELETE"))
    r = ws.destroy()
    one_error(check, r, "Delete Not Allowed", re.escape("The collection cannot be deleted because it is not empty"),
              "destroying a collection with instances is refused")
    after = ws.state()
    check(after.get("kestrelon_collection.c", {}).get("id") == "devices-2" and
          len(mock.requests("DELETE")) == deletes_before and mock.api("GET", "/collections/devices-2")[0] == 200,
          "the refused collection stays in the state and on the platform, no DELETE sent", json.dumps(after))
    no_changes(check, ws, "plan after the refused delete shows no changes")
    mock.api("DELETE", "/collections/devices-2/instances/x1")

    destroyed(check, ws, "destroy empties the state")
    check(mock.api("GET", "/collections/devices-2")[0] == 404, "destroy deletes it on the platform")


def import_and_missing(check, mock, root, provider_dir):
    status, made = mock.api("POST", "/collections", {"slug": "imported", "displayName": "Imported",
                                                     "schemaURI": "https://schemas.example/device.json"})
    if not check(status == 201, "collection made outside Terraform", json.dumps(made)):
        return
    ws = Workspace(root, "collection-import", provider_dir, mock)
    ws.write("""
resource "kestrelon_collection" "imp" {
  slug         = "imported"
  display_name = "Imported"
  schema_uri   = "https://schemas.example/device.json"
}
""")
    r = ws.tf("import", "kestrelon_collection.imp", "imported")
    s = ws.state().get("kestrelon_collection.imp", {})
    check(r.rc == 0 and s.get("id") == "imported" and s.get("slug") == "imported" and
          s.get("display_name") == "Imported" and s.get("schema_uri") == "https://schemas.example/device.json",
          "terraform import by slug fills the state", r.text() + json.dumps(s))
    no_changes(check, ws, "plan after import shows no changes")
    r = ws.destroy()
    check(r.rc == 0 and mock.api("GET", "/collections/imported")[0] == 404, "imported collection destroyed",
          r.text())

    p = Workspace(root, "collection-missing", provider_dir, mock,
                  'data "kestrelon_collection" "missing" {\n  slug = "nope"\n}\n').plan()
    one_error(check, p, "Kestrelon API Response Error",
              r'Request "%s" received status 404 reading collection "nope": collection nope not found' % UUID +
              FIRST_404,
              "a missing collection in the data source is an error with status 404")
    no_crash(check, p, "missing data source")


def faults(check, mock, root, provider_dir):
    ws = Workspace(root, "collection-faults", provider_dir, mock,
                   'resource "kestrelon_collection" "f" {\n  slug = "fault-c"\n}\n')
    # Create and update texts quote the slug once.
    create = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 creating collection %s: boom' % (UUID, q('fault-c'))),
        (dict(status=502, body="upstream exploded", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 502 creating collection %s: upstream exploded' % (UUID, q('fault-c'))),
        (dict(status=201, body="not JSON at all", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal collection "fault-c": .+'),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to create collection %s: .+' % q('fault-c')),
        # Replies cut off after the headers: the status decides, the read error is told.
        (dict(status=500, body='{"message":"boom boom"}', truncate_at=5), "Kestrelon API Response Error",
         r'Request "%s" received status 500 creating collection %s: .*Failed to read Kestrelon API response' %
         (UUID, q('fault-c'))),
        (dict(status=201, body='{"slug":"fault-c","displayName":""}', truncate_at=9), "Kestrelon API Client Error",
         r'Failed to unmarshal collection "fault-c": .+'),
    ]
    each_fault(check, mock, ws, "create", "POST", "^/api/collections$", create, ws.apply, {},
               "no state after a failed create")

    before = create_cleanly(check, ws)
    if before is None:
        return
    path = "^/api/collections/fault-c$"
    read = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 reading collection "fault-c": boom' % UUID),
        (dict(status=503, body="maintenance", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 503 reading collection "fault-c": maintenance' % UUID),
        (dict(status=200, body="[1,2", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal collection "fault-c": .+'),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to read collection "fault-c": .+'),
        # Replies that decode but are not the collection asked for: an error,
        # never a state that plans the live collection's replacement.
        (dict(status=200, body="null"), "Kestrelon API Client Error",
         r'Failed to unmarshal collection "fault-c": the reply is not an object'),
        (dict(status=200, body="{}"), "Kestrelon API Client Error",
         r'Failed to unmarshal collection "fault-c": the reply has no "slug"'),
        (dict(status=200, body='{"slug":"other"}'), "Kestrelon API Client Error",
         r'Failed to unmarshal collection "fault-c": the reply is for slug "other", not "fault-c"'),
        # Server text reaches the terminal escaped, and the whole detail cut
        # at 4 KiB with the count of every byte left out.
        (dict(status=502, body="\x1b[31m" + "x" * 200000, content_type="text/html"), "Kestrelon API Response Error",
         r'Request "%s" received status 502 reading collection "fault-c": '
         r'\\x1b\[31mx{3991}\.\.\. \[196009 more bytes not shown\]' % UUID),
        # Cut off mid-body: the stand-in's own answer, and a 500 of its own.
        (dict(truncate_at=12), "Kestrelon API Client Error", r'Failed to unmarshal collection "fault-c": .+'),
        (dict(status=500, body='{"message":"boom boom"}', truncate_at=5), "Kestrelon API Response Error",
         r'Request "%s" received status 500 reading collection "fault-c": .*Failed to read Kestrelon API response' %
         UUID),
    ]
    each_fault(check, mock, ws, "read", "GET", path, read, ws.refresh, before, "state unchanged after a failed read")
    # A 404 cut off is still a 404: the collection is gone, the plan creates it.
    mock.fault(method="GET", path_regex=path, status=404, body='{"message":"collection fault-c not found"}',
               truncate_at=3, count=-1)
    p = plans(check, ws, "kestrelon_collection.f", "create", "a cut-off 404 on read plans the collection again")
    no_crash(check, p, "cut-off 404")
    check(ws.state() == before, "the plan leaves the state as it was")
    mock.clear_faults()

    # Delete: the lookup first (destroy without refresh, so the fault meets
    # Delete's own GET), then the DELETE itself. A dropped DELETE is sent
    # exactly once: writes never ride a reused connection that libcurl
    # would quietly replay them on.
    delete = [
        ("GET", dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 reading collection "fault-c": boom' % UUID),
        ("DELETE", dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 deleting collection "fault-c": boom' % UUID),
        ("DELETE", dict(status=502, body="bad gateway", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 502 deleting collection "fault-c": bad gateway' % UUID),
        ("DELETE", dict(drop=True, count=1), "Kestrelon API Client Error", r'Failed to delete collection "fault-c": .+'),
    ]
    for method, fault_args, summary, detail in delete:
        deletes = len(mock.requests("DELETE"))
        mock.fault(method=method, path_regex=path, **fault_args)
        r = ws.tf("apply", "-destroy", "-refresh=false", "-auto-approve", "-json")
        one_error(check, r, summary, detail, "delete fault %s %s" % (method, json.dumps(fault_args)))
        no_crash(check, r, "delete fault")
        check(ws.state() == before, "it stays in the state after a failed delete")
        if method == "GET":
            check(len(mock.requests("DELETE")) == deletes, "a failed lookup sends no DELETE")
        else:
            check(len(mock.requests("DELETE")) == deletes + 1, "the DELETE is sent once, never replayed")
        mock.clear_faults()

    destroyed(check, ws, "destroy without faults")


if __name__ == "__main__":
    sys.exit(run(lifecycle, import_and_missing, faults))
