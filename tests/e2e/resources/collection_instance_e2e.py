#!/usr/bin/env python3
"""kestrelon_collection_instance end to end: the real terraform CLI, the
built provider and the local platform stand-in.

usage: collection_instance_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import re
import sys

from authority_support import UUID, Workspace, changes, no_crash, one_error, run

# "data" is written with its own spacing and key order: the state keeps it
# as written, "out_data" is the platform's value in canonical form.
INSTANCE = """
resource "kestrelon_collection" "c" {
  slug = "devices"
}

resource "kestrelon_collection_instance" "i" {
  collection_slug = kestrelon_collection.c.slug
  id              = "%(id)s"
  data            = %(data)s
  depends_on      = [kestrelon_collection.c]
}

data "kestrelon_collection_instance" "i" {
  collection_slug = kestrelon_collection_instance.i.collection_slug
  id              = kestrelon_collection_instance.i.id
}
"""

RFC3339_SECONDS = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"
SPACED = '"{\\"b\\": 1,   \\"a\\": [true], \\"h\\": \\"<&>\\"}"'


def lifecycle(check, mock, root, provider_dir):
    ws = Workspace(root, "instance", provider_dir, mock)
    ws.write(INSTANCE % {"id": "laptop-1", "data": SPACED})
    r = ws.apply(log_level="trace")
    check(r.rc == 0, "apply creates the collection, the instance and reads the data source", r.text())
    no_crash(check, r, "apply")
    s = ws.state()
    i, ds = s.get("kestrelon_collection_instance.i", {}), s.get("data.kestrelon_collection_instance.i", {})
    canonical = '{"a":[true],"b":1,"h":"\\u003c\\u0026\\u003e"}'
    check(i.get("data") == '{"b": 1,   "a": [true], "h": "<&>"}' and i.get("out_data") == canonical and
          i.get("collection_slug") == "devices" and i.get("id") == "laptop-1" and
          re.fullmatch(RFC3339_SECONDS, i.get("created_at", "")) is not None,
          "data kept as written, out_data canonical", json.dumps(i))
    check(ds.get("data") == canonical and ds.get("out_data") == canonical and ds.get("id") == "laptop-1",
          "data source: data equals out_data", json.dumps(ds))
    puts = mock.requests("PUT", "^/api/collections/devices/instances/laptop-1$")
    check(puts and puts[-1].get("json") == {"data": {"a": [True], "b": 1, "h": "<&>"}},
          "put body carries the parsed data", json.dumps(puts[-1:]))
    with open(r.log) as f:
        log = f.read()
    check("create collection instance devices/laptop-1 resource" in log and
          '{"data":' + canonical + '}' in log,
          "trace log has the create body and line", "log at " + r.log)

    check(ws.plan().rc == 0, "plan right after create shows no changes")
    r = ws.refresh()
    check(r.rc == 0 and ws.plan().rc == 0, "refresh, then plan shows no changes", r.text())

    # The platform adds to the data: only out_data follows.
    status, _ = mock.control("POST", "patch-object", {"data": {"hostID": "host-7"}},
                             query="?path=%2Fapi%2Fcollections%2Fdevices%2Finstances%2Flaptop-1")
    check(status == 200, "stand-in adds a member to the stored data")
    r = ws.refresh()
    i2 = ws.state().get("kestrelon_collection_instance.i", {})
    check(r.rc == 0 and i2.get("data") == i.get("data") and '"hostID":"host-7"' in i2.get("out_data", ""),
          "refresh: out_data shows the platform's member, data unchanged", json.dumps(i2))
    check(ws.plan().rc == 0, "the platform's change plans nothing")

    # New data is applied in place.
    ws.write(INSTANCE % {"id": "laptop-1", "data": 'jsonencode({ model = "x1", cores = 8 })'})
    p = ws.plan()
    check(p.rc == 2 and changes(p).get("kestrelon_collection_instance.i") == "update",
          "new data plans an in-place update", json.dumps(changes(p)))
    n_puts = len(mock.requests("PUT"))
    r = ws.apply()
    i3 = ws.state().get("kestrelon_collection_instance.i", {})
    check(r.rc == 0 and i3.get("out_data") == '{"cores":8,"model":"x1"}' and
          i3.get("created_at") == i.get("created_at") and len(mock.requests("PUT")) == n_puts + 1,
          "update puts the new data once and keeps created_at", r.text() + json.dumps(i3))
    check(ws.plan().rc == 0, "no changes after the update")

    # A new ID is a new instance.
    ws.write(INSTANCE % {"id": "laptop-2", "data": 'jsonencode({ model = "x1", cores = 8 })'})
    p = ws.plan()
    check(p.rc == 2 and changes(p).get("kestrelon_collection_instance.i") == "replace",
          "a new id plans a replacement", json.dumps(changes(p)))
    r = ws.apply()
    check(r.rc == 0 and mock.api("GET", "/collections/devices/instances/laptop-1")[0] == 404 and
          mock.api("GET", "/collections/devices/instances/laptop-2")[0] == 200,
          "replacement deletes the old instance and puts the new one", r.text())
    check(ws.plan().rc == 0, "no changes after the replacement")

    check(mock.delete_behind_terraform("/api/collections/devices/instances/laptop-2") == 204,
          "stand-in deletes the instance")
    p = ws.plan()
    check(p.rc == 2 and changes(p).get("kestrelon_collection_instance.i") == "create",
          "an instance gone from the platform is planned again", json.dumps(changes(p)))
    r = ws.apply()
    check(r.rc == 0 and ws.plan().rc == 0, "re-created, then no changes", r.text())

    # Destroy removes the instance first, so the collection is empty by then.
    r = ws.destroy()
    check(r.rc == 0 and ws.state() == {}, "destroy empties the state", r.text())
    check(mock.api("GET", "/collections/devices")[0] == 404, "destroy deletes instance and collection")


def import_and_missing(check, mock, root, provider_dir):
    status, _ = mock.api("PUT", "/collections/fleet/instances/laptop-0012", {"data": {"z": [1, 2], "a": "x"}})
    if not check(status == 200, "instance made outside Terraform"):
        return
    ws = Workspace(root, "instance-import", provider_dir, mock)
    ws.write("""
resource "kestrelon_collection_instance" "imp" {
  collection_slug = "fleet"
  id              = "laptop-0012"
  data            = "{\\"a\\":\\"x\\",\\"z\\":[1,2]}"
}
""")
    for bad in ("fleet", "fleet/laptop/0012"):
        r = ws.tf("import", "-input=false", "kestrelon_collection_instance.imp", bad)
        errs = "Invalid import ID" in r.stderr and 'Import ID must be "<collection_slug>/<id>"' in r.stderr
        check(r.rc != 0 and errs and ws.state() == {}, "import ID %r is refused with Invalid import ID" % bad,
              r.text())
        no_crash(check, r, "bad import ID")
    r = ws.tf("import", "-input=false", "kestrelon_collection_instance.imp", "fleet/laptop-0012")
    s = ws.state().get("kestrelon_collection_instance.imp", {})
    check(r.rc == 0 and s.get("collection_slug") == "fleet" and s.get("id") == "laptop-0012" and
          s.get("data") == s.get("out_data") == '{"a":"x","z":[1,2]}',
          "import by collection_slug/id fills the state, data from out_data", r.text() + json.dumps(s))
    p = ws.plan()
    check(p.rc == 0, "plan after import shows no changes", p.text())
    r = ws.destroy()
    check(r.rc == 0 and mock.api("GET", "/collections/fleet/instances/laptop-0012")[0] == 404,
          "imported instance destroyed", r.text())

    ws = Workspace(root, "instance-missing", provider_dir, mock)
    ws.write('data "kestrelon_collection_instance" "missing" {\n  collection_slug = "fleet"\n  id = "nope"\n}\n')
    p = ws.plan()
    one_error(check, p, "Kestrelon API Response Error",
              r'Request "%s" received status 404 reading collection instance fleet/nope: .+' % UUID,
              "a missing instance in the data source is an error with status 404")
    no_crash(check, p, "missing data source")


def faults(check, mock, root, provider_dir):
    ws = Workspace(root, "instance-faults", provider_dir, mock)
    ws.write('resource "kestrelon_collection_instance" "f" {\n  collection_slug = "faults"\n  id = "f1"\n'
             '  data = "not json"\n}\n')
    r = ws.apply()
    one_error(check, r, "Parse Instance Data", r".+", "data that is not JSON fails before any request")
    check(mock.requests("PUT", "^/api/collections/faults/") == [] and ws.state() == {},
          "nothing sent, no state")

    ws.write('resource "kestrelon_collection_instance" "f" {\n  collection_slug = "faults"\n  id = "f1"\n'
             '  data = jsonencode({ a = 1 })\n}\n')
    path = "^/api/collections/faults/instances/f1$"
    create = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500: boom' % UUID),
        (dict(status=502, body="upstream exploded", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 502: upstream exploded' % UUID),
        (dict(status=200, body="not JSON at all", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal collection instance faults/f1: .+'),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to create collection instance faults/f1: .+'),
    ]
    for spec, summary, detail in create:
        mock.fault(method="PUT", path_regex=path, **spec)
        r = ws.apply()
        one_error(check, r, summary, detail, "create fault %s" % json.dumps(spec))
        no_crash(check, r, "create fault")
        check(ws.state() == {}, "no state after a failed create")
        mock.clear_faults()

    r = ws.apply()
    if not check(r.rc == 0, "create without faults", r.text()):
        return
    before = ws.state()
    read = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 reading collection instance faults/f1: boom' % UUID),
        (dict(status=503, body="maintenance", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 503 reading collection instance faults/f1: maintenance' % UUID),
        (dict(status=200, body="[1,2", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal collection instance faults/f1: .+'),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to read collection instance faults/f1: .+'),
    ]
    for spec, summary, detail in read:
        mock.fault(method="GET", path_regex=path, **spec)
        r = ws.refresh()
        one_error(check, r, summary, detail, "read fault %s" % json.dumps(spec))
        no_crash(check, r, "read fault")
        check(ws.state() == before, "state unchanged after a failed read")
        mock.clear_faults()

    delete = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 deleting collection instance faults/f1: boom' % UUID),
        (dict(status=404, body="gone already", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 404 deleting collection instance faults/f1: gone already' % UUID),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to delete collection instance faults/f1: .+'),
    ]
    for spec, summary, detail in delete:
        mock.fault(method="DELETE", path_regex=path, **spec)
        r = ws.destroy()
        one_error(check, r, summary, detail, "delete fault %s" % json.dumps(spec))
        no_crash(check, r, "delete fault")
        check(ws.state() == before, "it stays in the state after a failed delete")
        mock.clear_faults()

    r = ws.destroy()
    check(r.rc == 0 and ws.state() == {}, "destroy without faults", r.text())


def existing_id(check, mock, root, provider_dir):
    """Create does not look before it puts: an instance that already exists
    is replaced by the configured one."""
    status, _ = mock.api("PUT", "/collections/dups/instances/d1", {"data": {"old": True}})
    check(status == 200, "instance made outside Terraform")
    ws = Workspace(root, "instance-existing", provider_dir, mock)
    ws.write('resource "kestrelon_collection_instance" "d" {\n  collection_slug = "dups"\n  id = "d1"\n'
             '  data = jsonencode({ new = true })\n}\n')
    r = ws.apply()
    _, stored = mock.api("GET", "/collections/dups/instances/d1")
    check(r.rc == 0 and (stored or {}).get("data") == {"new": True} and
          ws.state().get("kestrelon_collection_instance.d", {}).get("out_data") == '{"new":true}',
          "creating an instance whose ID exists replaces it", r.text() + json.dumps(stored))
    r = ws.destroy()
    check(r.rc == 0 and ws.state() == {}, "destroyed", r.text())


def main(check, mock, root, provider_dir):
    lifecycle(check, mock, root, provider_dir)
    existing_id(check, mock, root, provider_dir)
    import_and_missing(check, mock, root, provider_dir)
    faults(check, mock, root, provider_dir)


if __name__ == "__main__":
    sys.exit(run(main))
