#!/usr/bin/env python3
"""Writes the registry pages in docs/ from the provider's own schema and from
examples/:

  docs/index.md                  the provider: templates/index.md, examples/provider/provider.tf, its schema
  docs/resources/<name>.md       per resource: description, examples/resources/<type>/resource.tf, schema,
                                 templates/resources/<name>/notes.md, import (import-by-string-id.tf.example,
                                 import.sh, templates/resources/<name>/import.md)
  docs/data-sources/<name>.md    per data source: description, examples/data-sources/<type>/data-source.tf, schema
  docs/functions/<name>.md       per provider function: summary, description, examples/functions/<name>/function.tf,
                                 signature, arguments

The schema comes from `terraform providers schema -json` run against the
given binary through a development override (or from --schema-json). Output
depends only on those inputs, so two runs give the same bytes; --check
compares instead of writing and fails on any difference. The table of
resources and data sources in README.md (between its two markers) is kept in
step the same way. docs/design.md and
other hand-written files at the top of docs/ are left alone.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ADDRESS = "registry.terraform.io/kestrelon/kestrelon"
TYPE_PREFIX = "kestrelon_"
PROVIDER_NAME = "terraform-provider-kestrelon"
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import harness  # noqa: E402


def provider_schema(binary):
    """The schema document of `binary`, asked of the terraform CLI."""
    work = tempfile.mkdtemp(prefix="kestrelon-docs-")
    try:
        cli = harness.write_cli_config(os.path.join(work, "cli.tfrc"),
                                       {harness.PROVIDER_SOURCE: os.path.dirname(os.path.abspath(binary))})
        with open(os.path.join(work, "main.tf"), "w") as f:
            f.write('terraform {\n  required_providers {\n    kestrelon = { source = "kestrelon/kestrelon" }\n'
                    '  }\n}\n')
        env = harness.terraform_env(cli, {"HOME": work})
        p = subprocess.run(["terraform", "providers", "schema", "-json"], cwd=work, env=env, capture_output=True,
                           text=True, timeout=120)
        if p.returncode != 0:
            sys.exit("gendocs: terraform providers schema -json failed:\n" + p.stderr)
        return json.loads(p.stdout)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- schema to markdown ----------------------------------------------------

def type_name(t):
    if isinstance(t, str):
        return {"string": "String", "bool": "Boolean", "number": "Number", "dynamic": "Dynamic"}.get(t, t)
    kind, elem = t[0], t[1]
    if kind == "object":
        return "Object"
    if kind == "tuple":
        return "Tuple"
    return "%s of %s" % (kind.capitalize(), type_name(elem))


NESTING = {"single": "Attributes", "list": "Attributes List", "set": "Attributes Set", "map": "Attributes Map"}
BLOCK_NESTING = {"single": "Block", "group": "Block", "list": "Block List", "set": "Block Set", "map": "Block Map"}


def anchor(kind, path):
    return "nested%s--%s" % (kind, "--".join(path))


def group_of(a):
    if a.get("required"):
        return "Required"
    if a.get("optional"):
        return "Optional"
    return "Read-Only"


def description(a):
    text = (a.get("description") or "").strip()
    return " " + text if text else ""


class Page:
    """Collects the schema sections of one page; nested schemas come after
    the top-level one, in the order they are first referred to."""

    def __init__(self):
        self.nested = []  # (anchor, title path, lines)

    def block(self, block, path, heading):
        """The lines of one block's attributes, grouped."""
        items = []
        for name, a in (block.get("attributes") or {}).items():
            items.append((name, self.attribute(name, a, path)))
        for name, b in (block.get("block_types") or {}).items():
            items.append((name, self.block_type(name, b, path)))
        groups = {"Required": [], "Optional": [], "Read-Only": []}
        for name, (group, line) in sorted(items):
            groups[group].append(line)
        lines = []
        for group in ("Required", "Optional", "Read-Only"):
            if not groups[group]:
                continue
            lines += [heading % group, ""] + groups[group] + [""]
        return lines

    def flags(self, a):
        out = []
        if a.get("sensitive"):
            out.append("Sensitive")
        if a.get("write_only"):
            out.append("Write-only")
        if a.get("deprecated"):
            out.append("Deprecated")
        return "".join(", " + f for f in out)

    def attribute(self, name, a, path):
        group = group_of(a)
        nested = a.get("nested_type")
        if nested:
            sub = path + [name]
            ref = anchor("att", sub)
            kind = NESTING.get(nested.get("nesting_mode", "single"), "Attributes")
            self.add_nested(ref, sub, nested)
            line = "- `%s` (%s%s)%s (see [below for nested schema](#%s))" % (
                name, kind, self.flags(a), description(a), ref)
            return group, line
        t = a.get("type")
        line = "- `%s` (%s%s)%s" % (name, type_name(t), self.flags(a), description(a))
        if isinstance(t, list) and t[0] == "object" or (isinstance(t, list) and isinstance(t[1], list)
                                                        and t[1][0] == "object"):
            sub = path + [name]
            ref = anchor("obj", sub)
            obj = t[1] if t[0] == "object" else t[1][1]
            self.add_object(ref, sub, obj)
            line += " (see [below for nested schema](#%s))" % ref
        return group, line

    def block_type(self, name, b, path):
        sub = path + [name]
        ref = anchor("block", sub)
        self.add_nested(ref, sub, b["block"])
        kind = BLOCK_NESTING.get(b.get("nesting_mode", "single"), "Block")
        if b.get("min_items", 0) > 0:
            group = "Required"
        else:
            group = "Optional"
        desc = description(b["block"])
        return group, "- `%s` (%s)%s (see [below for nested schema](#%s))" % (name, kind, desc, ref)

    def add_nested(self, ref, path, block):
        entry = [ref, path, None]
        self.nested.append(entry)
        entry[2] = self.block(block, path, "%s:")

    def add_object(self, ref, path, obj):
        lines = ["- `%s` (%s)" % (n, type_name(t)) for n, t in sorted(obj.items())]
        self.nested.append([ref, path, lines + [""]])

    def render(self, block):
        lines = ["## Schema", ""] + self.block(block, [], "### %s")
        for ref, path, body in self.nested:
            lines += ['<a id="%s"></a>' % ref, "### Nested Schema for `%s`" % ".".join(path), ""] + body
        return lines


# ---- pages -------------------------------------------------------------------

def read(path):
    with open(path) as f:
        return f.read()


def code(lang, text):
    return ["```" + lang, text.rstrip("\n"), "```", ""]


def front_matter(title, desc):
    lines = ["---", 'page_title: "%s"' % title, 'subcategory: ""']
    desc = desc.strip()
    if desc:
        lines.append("description: |-")
        lines += [("  " + l).rstrip() for l in desc.splitlines()]
    else:
        lines.append('description: ""')
    return lines + ["---", ""]


def schema_description(schema):
    b = schema.get("block", {})
    return (b.get("description") or "").strip()


def object_page(kind, type_name_, schema, examples_dir, notes_dir):
    """kind: "Resource" or "Data Source"."""
    desc = schema_description(schema)
    lines = front_matter("%s %s - %s" % (type_name_, kind, PROVIDER_NAME), desc)
    lines += ["# %s (%s)" % (type_name_, kind), ""]
    if desc:
        lines += [desc, ""]
    example = os.path.join(examples_dir, "resource.tf" if kind == "Resource" else "data-source.tf")
    if os.path.exists(example):
        lines += ["## Example Usage", ""] + code("terraform", read(example))
    lines += Page().render(schema.get("block", {}))
    notes = os.path.join(notes_dir, "notes.md")
    if os.path.exists(notes):
        lines += ["## Notes", "", read(notes).strip(), ""]
    if kind == "Resource":
        lines += import_section(examples_dir, os.path.join(notes_dir, "import.md"))
    return "\n".join(lines).rstrip("\n") + "\n"


def import_section(examples_dir, notes):
    # Not a .tf file: an import block beside resource.tf would make a plain
    # apply of the example directory import an object that does not exist.
    block = os.path.join(examples_dir, "import-by-string-id.tf.example")
    shell = os.path.join(examples_dir, "import.sh")
    if not any(os.path.exists(p) for p in (block, shell, notes)):
        return []
    lines = ["## Import", ""]
    if os.path.exists(block):
        lines += ["In Terraform v1.5.0 and later, use an `import` block:", ""] + code("terraform", read(block))
    if os.path.exists(shell):
        lines += ["The `terraform import` command works as well:", ""] + code("shell", read(shell))
    if os.path.exists(notes):
        lines += [read(notes).strip(), ""]
    return lines


def index_page(schema, examples_root, templates):
    intro = os.path.join(templates, "index.md")
    lines = front_matter("Kestrelon Provider", "Use the Kestrelon provider to manage the Kestrelon "
                         "certificate-management platform: certificate authorities and the objects around them.")
    lines += ["# Kestrelon Provider", ""]
    if os.path.exists(intro):
        lines += [read(intro).strip(), ""]
    example = os.path.join(examples_root, "provider", "provider.tf")
    if os.path.exists(example):
        lines += ["## Example Usage", ""] + code("terraform", read(example))
    lines += Page().render(schema.get("block", {}))
    return "\n".join(lines).rstrip("\n") + "\n"


def signature_type(t):
    """A type as Terraform writes it in a function signature: string, list(string)."""
    if isinstance(t, str):
        return t
    kind, elem = t[0], t[1]
    if kind in ("list", "set", "map"):
        return "%s(%s)" % (kind, signature_type(elem))
    return kind


def function_page(name, f, examples_dir):
    summary = (f.get("summary") or "").strip()
    desc = (f.get("description") or "").strip()
    params = list(f.get("parameters") or [])
    variadic = f.get("variadic_parameter")
    lines = front_matter("%s function - %s" % (name, PROVIDER_NAME), summary)
    lines += ["# function: %s" % name, ""]
    if desc:
        lines += [desc, ""]
    example = os.path.join(examples_dir, "function.tf")
    if os.path.exists(example):
        lines += ["## Example Usage", ""] + code("terraform", read(example))
    args = ["%s %s" % (p["name"], signature_type(p["type"])) for p in params]
    if variadic:
        args.append("%s ...%s" % (variadic["name"], signature_type(variadic["type"])))
    lines += ["## Signature", ""] + code("text", "%s(%s) %s" % (name, ", ".join(args), signature_type(
        f.get("return_type", "dynamic"))))
    if params or variadic:
        lines += ["## Arguments", ""]
        for i, p in enumerate(params + ([variadic] if variadic else []), 1):
            kinds = [type_name(p["type"])]
            if p is variadic:
                kinds.insert(0, "Variadic")
            if p.get("is_nullable"):
                kinds.append("Nullable")
            lines.append("%d. `%s` (%s)%s" % (i, p["name"], ", ".join(kinds), description(p)))
        lines.append("")
    return "\n".join(lines).rstrip("\n") + "\n"


def short(type_name_):
    return type_name_[len(TYPE_PREFIX):] if type_name_.startswith(TYPE_PREFIX) else type_name_


def pages(doc, top):
    schemas = doc["provider_schemas"][ADDRESS]
    examples = os.path.join(top, "examples")
    templates = os.path.join(top, "templates")
    out = {"index.md": index_page(schemas["provider"], examples, templates)}
    for t, s in sorted((schemas.get("resource_schemas") or {}).items()):
        out["resources/%s.md" % short(t)] = object_page(
            "Resource", t, s, os.path.join(examples, "resources", t), os.path.join(templates, "resources", short(t)))
    for t, s in sorted((schemas.get("data_source_schemas") or {}).items()):
        out["data-sources/%s.md" % short(t)] = object_page(
            "Data Source", t, s, os.path.join(examples, "data-sources", t),
            os.path.join(templates, "data-sources", short(t)))
    for n, f in sorted((schemas.get("functions") or {}).items()):
        out["functions/%s.md" % n] = function_page(n, f, os.path.join(examples, "functions", n))
    return out


README_BEGIN = "<!-- resources:begin -->"
README_END = "<!-- resources:end -->"


def first_sentence(text):
    text = " ".join(text.split())
    end = text.find(". ")
    return text if end < 0 else text[:end + 1]


def readme_table(doc):
    """The README's table of resources and data sources, linking to their pages."""
    schemas = doc["provider_schemas"][ADDRESS]
    lines = ["| Kind | Name | What |", "|---|---|---|"]
    for kind, key, sub in (("Resource", "resource_schemas", "resources"),
                           ("Data source", "data_source_schemas", "data-sources")):
        for t, s in sorted((schemas.get(key) or {}).items()):
            lines.append("| %s | [`%s`](docs/%s/%s.md) | %s |" % (kind, t, sub, short(t),
                                                                 first_sentence(schema_description(s))))
    for n, f in sorted((schemas.get("functions") or {}).items()):
        lines.append("| Function | [`provider::kestrelon::%s`](docs/functions/%s.md) | %s |" % (
            n, n, first_sentence((f.get("summary") or "").strip())))
    return "\n".join(lines)


def readme_with_table(text, table):
    begin, end = text.find(README_BEGIN), text.find(README_END)
    if begin < 0 or end < begin:
        return text
    return text[:begin + len(README_BEGIN)] + "\n" + table + "\n" + text[end:]


def generated_files(out_dir):
    """The pages this script owns that exist now."""
    found = []
    if os.path.exists(os.path.join(out_dir, "index.md")):
        found.append("index.md")
    for sub in ("resources", "data-sources", "functions"):
        d = os.path.join(out_dir, sub)
        if os.path.isdir(d):
            found += ["%s/%s" % (sub, f) for f in sorted(os.listdir(d)) if f.endswith(".md")]
    return found


LINK = re.compile(r"\]\(([^)\s]+)\)")


def broken_links(top):
    """Relative links in README.md and docs/ whose file does not exist, as
    "file: target"."""
    files = [os.path.join(top, "README.md")]
    for d, _, names in os.walk(os.path.join(top, "docs")):
        files += [os.path.join(d, n) for n in sorted(names) if n.endswith(".md")]
    out = []
    for path in files:
        if not os.path.exists(path):
            continue
        for target in LINK.findall(read(path)):
            if re.match(r"[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
                continue
            if not os.path.exists(os.path.join(os.path.dirname(path), target.split("#")[0])):
                out.append("%s: %s" % (os.path.relpath(path, top), target))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--provider", help="the built provider binary")
    ap.add_argument("--schema-json", help="a saved `terraform providers schema -json` document instead")
    ap.add_argument("--out", default=os.path.join(TOP, "docs"))
    ap.add_argument("--top", default=TOP, help="the checkout holding examples/ and templates/")
    ap.add_argument("--check", action="store_true", help="compare with the committed pages instead of writing")
    args = ap.parse_args()
    if args.schema_json:
        doc = json.loads(read(args.schema_json))
    elif args.provider:
        if shutil.which("terraform") is None:
            if args.check:
                print("SKIP: terraform CLI not on PATH; docs/ not checked")
                return 0
            sys.exit("gendocs: the terraform CLI is needed to read the provider's schema")
        doc = provider_schema(args.provider)
    else:
        ap.error("give --provider or --schema-json")
    want = pages(doc, args.top)
    readme = os.path.join(args.top, "README.md")
    readme_now = read(readme) if os.path.exists(readme) else ""
    readme_want = readme_with_table(readme_now, readme_table(doc))
    stale = [f for f in generated_files(args.out) if f not in want]
    if args.check:
        differ = [f for f, text in want.items()
                  if not os.path.exists(os.path.join(args.out, f)) or read(os.path.join(args.out, f)) != text]
        for f in differ:
            print("docs/%s: differs from what `make docs` writes" % f)
        for f in stale:
            print("docs/%s: no such resource or data source any more" % f)
        if readme_want != readme_now:
            differ.append("README.md")
            print("README.md: the table of resources and data sources differs")
        same_tree = os.path.abspath(args.out) == os.path.abspath(os.path.join(args.top, "docs"))
        broken = broken_links(args.top) if same_tree else []
        for b in broken:
            print("%s: the link leads nowhere" % b)
        if differ or stale:
            print("gendocs: run `make docs` and commit the result")
        if differ or stale or broken:
            return 1
        print("gendocs: %d pages up to date" % len(want))
        return 0
    for f in stale:
        os.remove(os.path.join(args.out, f))
    for f, text in want.items():
        path = os.path.join(args.out, f)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as fh:
            fh.write(text)
    if readme_want != readme_now:
        with open(readme, "w") as fh:
            fh.write(readme_want)
    print("gendocs: wrote %d pages in %s" % (len(want), args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
