#!/usr/bin/env python3
"""kestrelon_workload end to end: the real terraform CLI, the built provider
and the local platform stand-in. The lifecycle declares its device collections
in the same configuration; the common-name and fault runs put their workloads
in a collection made through the platform's API, so that a failed run leaves
nothing at all in the state.

usage: workload_e2e.py <terraform-provider-kestrelon> <kestrelon-mock-api>
Exits 77 (skipped) when terraform is not installed.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (UUID, Workspace, changes, create_cleanly, destroyed, each_fault, no_changes, no_crash,
                         one_error, plans, recreate, refresh_changes_nothing, run, trace_log)

# The sentence after a 404 that came before any other reply of that provider
# process: the base URL may be wrong.
FIRST_404 = r'(?:\. The request went to "[^"]+"\. If every object is reported missing, .+)?'

WORKLOAD = """
resource "kestrelon_workload" "w" {
  device_collection_slug = %(collection)s
  slug                   = "web"
  workload_type          = "nginx"
  display_name           = "%(name)s"
  admin_emails           = ["ops@example.com"]

  certificate_info = {
    type     = "X509"
    crt_file = "/etc/nginx/web.crt"
    key_file = "/etc/nginx/web.key"
    mode     = 256%(duration)s
  }
  key_info = {
    type   = "DEFAULT"
    format = "DEFAULT"
  }
  certificate_data = {
    common_name = { %(common_name)s }
    sans        = { static = ["web.example.com"], device_metadata = ["hostname"] }
    country     = { static = [] }
  }
%(extra)s}
"""

HOOKS_AND_RELOAD = """
  hooks = {
    sign = { before = ["systemctl stop web"], after = [] }
  }
  reload_info = {
    method   = "SIGNAL"
    pid_file = "/run/nginx.pid"
    signal   = 1
  }
"""


COLLECTIONS = """
resource "kestrelon_device_collection" "%(name)s" {
  slug         = "%(slug)s"
  display_name = "%(slug)s"
  device_type  = "aws-vm"
  admin_emails = ["ops@example.com"]
  aws_vm       = { accounts = ["123456789012"] }
}
"""


def config(collection='"fleet"', name="Web", duration="", common_name='static = "web.example.com"', extra=""):
    return WORKLOAD % {"collection": collection, "name": name, "common_name": common_name, "extra": extra,
                       "duration": ('\n    duration = "%s"' % duration) if duration else ""}


def device_collection(check, mock, slug):
    status, body = mock.api("PUT", "/device-collections/" + slug,
                            {"slug": slug, "displayName": slug.title(), "deviceType": "aws-vm",
                             "deviceTypeConfiguration": {"accounts": ["123456789012"]}})
    return check(status == 200, "device collection %s made through the API" % slug, json.dumps(body))


def workload_puts(mock, collection="fleet"):
    return mock.requests("PUT", "^/api/device-collections/%s/workloads/web$" % collection)


def in_collections(text):
    """The configuration with the two device collections the lifecycle uses."""
    return (COLLECTIONS % {"name": "fleet", "slug": "fleet"}) + (COLLECTIONS % {"name": "fleet2", "slug": "fleet-2"}) + \
        text


FLEET, FLEET2 = "kestrelon_device_collection.fleet.slug", "kestrelon_device_collection.fleet2.slug"


def lifecycle(check, mock, root, provider_dir):
    ws = Workspace(root, "workload", provider_dir, mock, in_collections(config(collection=FLEET)))
    r = ws.apply(log_level="trace")
    check(r.rc == 0, "apply creates the workload", r.text())
    no_crash(check, r, "apply")
    w = ws.state().get("kestrelon_workload.w", {})
    ci = w.get("certificate_info") or {}
    check(w.get("id") == "web" and w.get("device_collection_slug") == "fleet" and
          w.get("admin_emails") == ["ops@example.com"] and ci.get("duration") == "24h0m0s" and ci.get("mode") == 256 and
          (w.get("reload_info") or {}).get("method") == "AUTOMATIC" and w.get("hooks") is None and
          w["certificate_data"]["common_name"] == {"static": "web.example.com", "device_metadata": None} and
          w["certificate_data"]["country"] == {"static": [], "device_metadata": None} and
          w["certificate_data"]["organization"] is None,
          "state: the platform's duration and reload method, no hooks, lists as configured", json.dumps(w))
    puts = workload_puts(mock)
    body = puts[-1].get("json", {}) if puts else {}
    check(len(puts) == 1 and "hooks" not in body and "reloadInfo" not in body and
          "duration" not in body.get("certificateInfo", {}) and body.get("commonName") == {"static": "web.example.com"} and
          body.get("sans") == {"deviceMetadata": ["hostname"], "static": ["web.example.com"]} and
          body.get("country") == {"static": []} and body.get("adminEmails") == ["ops@example.com"],
          "one PUT; what the user left out is left to the platform", json.dumps(puts[-1:]))
    check('create workload "Web" resource' in trace_log(r), "trace log has the create line", "log at " + r.log)

    refresh_changes_nothing(check, ws)

    # Hooks, reload info and a duration the platform writes another way.
    ws.write(in_collections(config(collection=FLEET, duration="24h", extra=HOOKS_AND_RELOAD)))
    plans(check, ws, "kestrelon_workload.w", "update", "hooks, reload info and a duration plan an in-place update")
    r = ws.apply()
    w = ws.state().get("kestrelon_workload.w", {})
    stored = mock.api("GET", "/device-collections/fleet/workloads/web")[1] or {}
    check(r.rc == 0 and w["certificate_info"]["duration"] == "24h" and
          stored.get("certificateInfo", {}).get("duration") == "24h0m0s" and
          w["hooks"]["sign"] == {"shell": None, "before": ["systemctl stop web"], "after": [], "on_error": None} and
          w["hooks"]["renew"] is None and w["reload_info"]["pid_file"] == "/run/nginx.pid",
          "24h is kept over the platform's 24h0m0s; the empty list it drops stays empty", r.text() + json.dumps(w))
    no_changes(check, ws, "no changes after the update")

    # A new display name: one PUT of the whole record.
    before = len(workload_puts(mock))
    ws.write(in_collections(config(collection=FLEET, name="Web server", duration="24h", extra=HOOKS_AND_RELOAD)))
    plans(check, ws, "kestrelon_workload.w", "update", "a new display_name plans an in-place update")
    r = ws.apply()
    puts = workload_puts(mock)
    body = puts[-1].get("json", {}) if puts else {}
    check(r.rc == 0 and len(puts) == before + 1 and body.get("displayName") == "Web server" and
          body.get("hooks") == {"sign": {"after": [], "before": ["systemctl stop web"]}} and
          body.get("certificateInfo", {}).get("duration") == "24h",
          "the update sends one PUT with the whole record", r.text() + json.dumps(puts[-1:]))
    no_changes(check, ws, "no changes after renaming")

    # Another device collection is another workload.
    ws.write(in_collections(config(collection=FLEET2, name="Web server", duration="24h", extra=HOOKS_AND_RELOAD)))
    plans(check, ws, "kestrelon_workload.w", "replace", "a new device_collection_slug plans a replacement")
    r = ws.apply()
    check(r.rc == 0 and ws.state().get("kestrelon_workload.w", {}).get("device_collection_slug") == "fleet-2" and
          mock.api("GET", "/device-collections/fleet/workloads/web")[0] == 404 and
          mock.api("GET", "/device-collections/fleet-2/workloads/web")[0] == 200,
          "replacement deletes the old workload and creates the new one", r.text())
    no_changes(check, ws, "no changes after the replacement")

    # Gone behind Terraform's back: removed on refresh and planned again.
    check(mock.delete_behind_terraform("/api/device-collections/fleet-2/workloads/web") == 204,
          "stand-in deletes the workload")
    plans(check, ws, "kestrelon_workload.w", "create", "a workload gone from the platform is planned again")
    recreate(check, ws)

    # Destroy: the workload goes before its collection (the platform refuses
    # to delete a collection that still holds workloads).
    mock.control("DELETE", "requests")
    destroyed(check, ws, "destroy empties the state")
    order = [(r["method"], r["path"], r["status"]) for r in mock.requests("DELETE")]
    workload = ("DELETE", "/api/device-collections/fleet-2/workloads/web", 204)
    collection = ("DELETE", "/api/device-collections/fleet-2", 204)
    check(workload in order and collection in order and order.index(workload) < order.index(collection) and
          all(status == 204 for _, _, status in order) and
          mock.api("GET", "/device-collections/fleet-2")[0] == 404 and
          mock.api("GET", "/device-collections/fleet")[0] == 404,
          "destroy deletes the workload before its collection, then the collections", json.dumps(order))


def common_name_rules(check, mock, root, provider_dir):
    if not device_collection(check, mock, "fleet"):
        return
    puts = len(mock.requests("PUT", "/workloads/"))
    ws = Workspace(root, "workload-cn", provider_dir, mock,
                   config(common_name='static = "web.example.com", device_metadata = "hostname"'))
    p = ws.plan()
    one_error(check, p, "Invalid Attribute Combination", r".*mutually exclusive.*",
              "static and device_metadata together are refused at plan time")
    no_crash(check, p, "conflicting common name")
    check(len(mock.requests("PUT", "/workloads/")) == puts, "nothing is sent for the conflicting common name")

    # Device metadata alone converges; so does a common name without a value.
    for what, cn in (("device metadata", 'device_metadata = "hostname"'), ("an empty static text", 'static = ""')):
        ws.write(config(common_name=cn))
        r = ws.apply()
        check(r.rc == 0, "a common name from %s applies" % what, r.text())
        no_changes(check, ws, "no changes with a common name from %s" % what)
    destroyed(check, ws, "destroy after the common-name runs")


def faults(check, mock, root, provider_dir):
    if not device_collection(check, mock, "fleet"):
        return
    ws = Workspace(root, "workload-faults", provider_dir, mock, config())
    path = "^/api/device-collections/fleet/workloads/web$"
    reply = {"certificateInfo": {"duration": "24h0m0s", "type": "X509"}, "commonName": {"static": "web.example.com"},
             "displayName": "Web", "keyInfo": {"format": "DEFAULT", "type": "DEFAULT"},
             "reloadInfo": {"method": "AUTOMATIC"}, "slug": "web", "workloadType": "nginx"}
    no_cert = json.dumps({k: v for k, v in reply.items() if k != "certificateInfo"})
    other = json.dumps(dict(reply, slug="api"))
    create = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 creating workload "Web": boom' % UUID),
        (dict(status=200, body="not JSON at all", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal workload "Web": .+'),
        (dict(status=200, body='{"slug":"web","hooks":"x"}'), "Kestrelon API Client Error",
         r"Failed to unmarshal workload \"Web\": error reading 'hooks': .+"),
        (dict(status=200, body=no_cert), "parse workload response",
         re.escape('The reply for workload "web" holds no "certificateInfo".')),
        (dict(status=200, body="{}"), "Kestrelon API Client Error",
         re.escape('Failed to unmarshal workload "Web": the reply has no "slug"')),
        (dict(status=200, body="null"), "Kestrelon API Client Error",
         re.escape('Failed to unmarshal workload "Web": the reply is not an object')),
        (dict(status=200, body=other), "Kestrelon API Client Error",
         re.escape('Failed to unmarshal workload "Web": the reply is for slug "api", not "web"')),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to create workload "Web": .+'),
    ]
    each_fault(check, mock, ws, "create", "PUT", path, create, ws.apply, {}, "no state after a failed create")

    missing = Workspace(root, "workload-missing", provider_dir, mock, config(collection='"nope"'))
    r = missing.apply()
    one_error(check, r, "Kestrelon API Response Error",
              r'Request "%s" received status 404 creating workload "Web": device collection nope not found' % UUID +
              FIRST_404,
              "a workload in a device collection that does not exist is refused")
    check(missing.state() == {}, "no state for it")

    before = create_cleanly(check, ws)
    if before is None:
        return
    read = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 reading workload "web": boom' % UUID),
        (dict(status=200, body="[1,2", content_type="text/plain"), "Kestrelon API Client Error",
         r'Failed to unmarshal workload "web": .+'),
        (dict(status=200, body=no_cert), "parse workload response",
         re.escape('The reply for workload "web" holds no "certificateInfo".')),
        (dict(status=200, body=other), "Kestrelon API Client Error",
         re.escape('Failed to unmarshal workload "web": the reply is for slug "api", not "web"')),
    ]
    each_fault(check, mock, ws, "read", "GET", path, read, ws.refresh, before, "state unchanged after a failed read")

    ws.write(config(name="Renamed"))
    update = [
        (dict(status=412, body='{"message":"precondition failed"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 412 updating workload "Renamed": precondition failed' % UUID),
        (dict(status=200, body=no_cert), "parse workload response",
         re.escape('The reply for workload "web" holds no "certificateInfo".')),
    ]
    each_fault(check, mock, ws, "update", "PUT", path, update, ws.apply, before,
               "state unchanged after a failed update")
    ws.write(config())

    delete = [
        (dict(status=500, body='{"message":"boom"}'), "Kestrelon API Response Error",
         r'Request "%s" received status 500 deleting workload "web": boom' % UUID),
        (dict(drop=True), "Kestrelon API Client Error", r'Failed to delete workload "web": .+'),
    ]
    each_fault(check, mock, ws, "delete", "DELETE", path, delete, ws.destroy, before,
               "it stays in the state after a failed delete")
    destroyed(check, ws, "destroy without faults")


if __name__ == "__main__":
    sys.exit(run(lifecycle, common_name_rules, faults))
