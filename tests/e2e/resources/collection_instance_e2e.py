#!/usr/bin/env python3
"""kestrelon_collection_instance end to end: the real terraform CLI, the
built provider and the local platform stand-in.

usage: collection_instance_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (RFC3339_SECONDS, UUID, Workspace, create_cleanly, destroyed, each_fault, no_changes, no_crash,
                         one_error, plans, recreate, run, trace_log)

# The sentence after a 404 that came before any other reply of that provider
# process: the base URL may be wrong.
FIRST_404 = r'(?:\. The request went to "[^"]+"\. If every object is reported missing, .+)?'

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

SPACED = '"{\\"b\\": 1,   \\"a\\": [true], \\"h\\": \\"<&>\\"}"'


def lifecycle(check, mock, root, provider_dir):
    ws = Workspace(root, "instance", provider_dir, mock, INSTANCE % {"id": "laptop-1", "data": SPACED})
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
    log = trace_log(r)
    check("create collection instance devices/laptop-1 resource" in log and
          '{"data":' + canonical + '}' in log,
          "trace log has the create body and line", "log at " + r.log)

    no_changes(check, ws, "plan right after create shows no changes")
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
    no_changes(check, ws, "the platform's change plans nothing")

    # New data is applied in place.
    ws.write(INSTANCE % {"id": "laptop-1", "data": 'jsonencode({ model = "x1", cores = 8 })'})
    plans(check, ws, "kestrelon_collection_instance.i", "update", "new data plans an in-place update")
    n_puts = len(mock.requests("PUT"))
    r = ws.apply()
    i3 = ws.state().get("kestrelon_collection_instance.i", {})
    check(r.rc == 0 and i3.get("out_data") == '{"cores":8,"model":"x1"}' and
          i3.get("created_at") == i.get("created_at") and len(mock.requests("PUT")) == n_puts + 1,
          "update puts the new data once and keeps created_at", r.text() + json.dumps(i3))
    no_changes(check, ws, "no changes after the update")

    # A new ID is a new instance.
    ws.write(INSTANCE % {"id": "laptop-2", "data": 'jsonencode({ model = "x1", cores = 8 })'})
    plans(check, ws, "kestrelon_collection_instance.i", "replace", "a new id plans a replacement")
    r = ws.apply()
    check(r.rc == 0 and mock.api("GET", "/collections/devices/instances/laptop-1")[0] == 404 and
          mock.api("GET", "/collections/devices/instances/laptop-2")[0] == 200,
          "replacement deletes the old instance and puts the new one", r.text())
    no_changes(check, ws, "no changes after the replacement")

    check(mock.delete_behind_terraform("/api/collections/devices/instances/laptop-2") == 204,
          "stand-in deletes the instance")
    plans(check, ws, "kestrelon_collection_instance.i", "create", "an instance gone from the platform is planned again")
    recreate(check, ws)

    # Destroy removes the instance first, so the collection is empty by then.
    destroyed(check, ws, "destroy empties the state")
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
    no_changes(check, ws, "plan after import shows no changes")
    r = ws.destroy()
    check(r.rc == 0 and mock.api("GET", "/collections/fleet/instances/laptop-0012")[0] == 404,
          "imported instance destroyed", r.text())

    p = Workspace(root, "instance-missing", provider_dir, mock,
                  'data "kestrelon_collection_instance" "missing" {\n  collection_slug = "fleet"\n  id = "nope"\n}\n'
                  ).plan()
    one_error(check, p, "Kestrelon API Response Error",
              r'Request "%s" received status 404 reading collection instance fleet/nope: .+' % UUID + FIRST_404,
              "a missing instance in the data source is an error with status 404")
    no_crash(check, p, "missing data source")


def faults(check, mock, root, provider_dir):
    ws = Workspace(root, "instance-faults", provider_dir, mock,
                   'resource "kestrelon_collection_instance" "f" {\n  collection_slug = "faults"\n  id = "f1"\n'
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
    each_fault(check, mock, ws, "create", "PUT", path, create, ws.apply, {}, "no state after a failed create")

    before = create_cleanly(check, ws)
    if before is None:
        return
    read = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 reading collection instance faults/f1: boom' % UUID),
        (dict(status=503, body="maintenance", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 503 reading collection instance faults/f1: maintenance' % UUID),
        (dict(status=200, body="[1,2", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal collection instance faults/f1: .+'),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to read collection instance faults/f1: .+'),
    ]
    each_fault(check, mock, ws, "read", "GET", path, read, ws.refresh, before, "state unchanged after a failed read")

    delete = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 deleting collection instance faults/f1: boom' % UUID),
        (dict(status=404, body="gone already", content_type="text/plain"), "Kestrelon API Response Error",
         r'Request "%s" received status 404 deleting collection instance faults/f1: gone already' % UUID +
         FIRST_404),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to delete collection instance faults/f1: .+'),
    ]
    each_fault(check, mock, ws, "delete", "DELETE", path, delete, ws.destroy, before,
               "it stays in the state after a failed delete")

    destroyed(check, ws, "destroy without faults")


def exact_numbers(check, mock, root, provider_dir):
    """Numbers a 64-bit float would change reach the platform, and come back
    into out_data, exactly as written; the ones it holds keep their form."""
    ws = Workspace(root, "instance-numbers", provider_dir, mock,
                   'resource "kestrelon_collection_instance" "n" {\n  collection_slug = "numbers"\n  id = "n1"\n'
                   '  data = jsonencode({ big = 12345678901234567890123, fine = 0.1000000000000000000000001,'
                   ' neg = -98765432109876543210, half = 1.5, seven = 7 })\n}\n')
    r = ws.apply()
    check(r.rc == 0, "instance with big numbers created", r.text())
    puts = mock.requests("PUT", "^/api/collections/numbers/instances/n1$")
    body = puts[-1]["body"] if puts else ""
    check(all(t in body for t in ('"big":12345678901234567890123', '"fine":0.1000000000000000000000001',
                                  '"neg":-98765432109876543210', '"half":1.5', '"seven":7')),
          "the PUT carries every number as written", body)
    out = ws.state().get("kestrelon_collection_instance.n", {}).get("out_data")
    check(out == '{"big":12345678901234567890123,"fine":0.1000000000000000000000001,"half":1.5,'
                 '"neg":-98765432109876543210,"seven":7}', "out_data holds the platform's numbers exactly", out)
    no_changes(check, ws, "plan after the round trip shows no changes")
    r = ws.refresh()
    check(r.rc == 0 and ws.state().get("kestrelon_collection_instance.n", {}).get("out_data") == out,
          "a refresh reads the same numbers back", r.text())
    no_changes(check, ws, "and still no changes")
    # The platform changes a digit far beyond a float's precision: out_data follows.
    mock.api("PUT", "/collections/numbers/instances/n1/data", b'{"big":12345678901234567890124,'
             b'"fine":0.1000000000000000000000001,"neg":-98765432109876543210,"half":1.5,"seven":7}')
    r = ws.refresh()
    out2 = ws.state().get("kestrelon_collection_instance.n", {}).get("out_data", "")
    check(r.rc == 0 and '"big":12345678901234567890124' in out2, "a change in the 23rd digit reaches out_data", out2)
    destroyed(check, ws, "destroyed")


def existing_id(check, mock, root, provider_dir):
    """Create does not look before it puts: an instance that already exists
    is replaced by the configured one."""
    status, _ = mock.api("PUT", "/collections/dups/instances/d1", {"data": {"old": True}})
    check(status == 200, "instance made outside Terraform")
    ws = Workspace(root, "instance-existing", provider_dir, mock,
                   'resource "kestrelon_collection_instance" "d" {\n  collection_slug = "dups"\n  id = "d1"\n'
                   '  data = jsonencode({ new = true })\n}\n')
    r = ws.apply()
    _, stored = mock.api("GET", "/collections/dups/instances/d1")
    check(r.rc == 0 and (stored or {}).get("data") == {"new": True} and
          ws.state().get("kestrelon_collection_instance.d", {}).get("out_data") == '{"new":true}',
          "creating an instance whose ID exists replaces it", r.text() + json.dumps(stored))
    destroyed(check, ws, "destroyed")


def large_instance(check, mock, root, provider_dir):
    """An instance of 2 MB: every plugin process that carries it exits by
    itself after Close (Terraform kills one that takes 2 s)."""
    ws = Workspace(root, "instance-large", provider_dir, mock,
                   'resource "kestrelon_collection_instance" "big" {\n  collection_slug = "large"\n  id = "b1"\n'
                   '  data = file("${path.module}/big.json")\n}\n')
    blob = json.dumps({"rows": ["%06d-%s" % (i, "x" * 200) for i in range(10000)]}, separators=(",", ":"))
    with open(f"{ws.dir}/big.json", "w") as f:
        f.write(blob)
    # The plan after the apply proposes nothing (exit code 0).
    for name, args in (("apply", ("apply", "-auto-approve", "-json")), ("plan", ("plan", "-detailed-exitcode", "-json")),
                       ("destroy", ("apply", "-destroy", "-auto-approve", "-json"))):
        r = ws.tf(*args, env={"TF_LOG": "debug"}, log_level="debug")
        log = trace_log(r)
        check(r.rc == 0 and "failed to exit gracefully" not in log and "signal: killed" not in log,
              "%s of a %.1f MB instance: every plugin process exits by itself" % (name, len(blob) / 1e6),
              r.text() + "\nlog at " + r.log)
        if name == "apply":
            _, stored = mock.api("GET", "/collections/large/instances/b1")
            check(len((stored or {}).get("data", {}).get("rows", [])) == 10000, "the whole data reached the platform")


if __name__ == "__main__":
    sys.exit(run(lifecycle, existing_id, exact_numbers, import_and_missing, faults, large_instance))
