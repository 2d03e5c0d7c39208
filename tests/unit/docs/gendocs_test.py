#!/usr/bin/env python3
"""scripts/gendocs.py on a small schema document: how attributes are grouped
and typed, where nested schemas go, what an example or note adds, and that
--check catches a stale or changed page."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..",
                                                                 "scripts")
sys.path.insert(0, SCRIPTS)
import gendocs  # noqa: E402

SCHEMA = {
    "format_version": "1.0",
    "provider_schemas": {gendocs.ADDRESS: {
        "provider": {"block": {"attributes": {
            "token": {"type": "string", "optional": True, "sensitive": True, "description": "The token."}}}},
        "resource_schemas": {"kestrelon_widget": {"block": {
            "description": "A widget. It spins.",
            "attributes": {
                "name": {"type": "string", "required": True, "description": "Its name."},
                "tags": {"type": ["set", "string"], "optional": True, "computed": True},
                "id": {"type": "string", "computed": True},
                "size": {"type": "number", "optional": True},
                "stack": {"optional": True, "nested_type": {"nesting_mode": "single", "attributes": {
                    "depth": {"type": "number", "required": True},
                    "inner": {"optional": True, "nested_type": {"nesting_mode": "single", "attributes": {
                        "on": {"type": "bool", "computed": True}}}}}}},
                "point": {"type": ["object", {"x": "number", "y": "number"}], "computed": True},
                "secret_wo": {"type": "string", "optional": True, "sensitive": True, "write_only": True},
            }}}},
        "data_source_schemas": {"kestrelon_widget": {"block": {"attributes": {
            "name": {"type": "string", "required": True}}}}},
        "functions": {"spin": {
            "summary": "Spins a widget.", "description": "Returns the widget's name, spun.",
            "return_type": "string",
            "parameters": [{"name": "name", "type": "string", "description": "The name."},
                           {"name": "turns", "type": ["list", "number"], "is_nullable": True}],
            "variadic_parameter": {"name": "extra", "type": "string", "description": "More."}}},
    }},
}


class GendocsTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        ex = os.path.join(self.top, "examples", "resources", "kestrelon_widget")
        os.makedirs(ex)
        with open(os.path.join(ex, "resource.tf"), "w") as f:
            f.write('resource "kestrelon_widget" "w" {\n  name = "a"\n}\n')
        with open(os.path.join(ex, "import.sh"), "w") as f:
            f.write("terraform import kestrelon_widget.w a\n")
        notes = os.path.join(self.top, "templates", "resources", "widget")
        os.makedirs(notes)
        with open(os.path.join(notes, "import.md"), "w") as f:
            f.write("The spin is not read back.\n")
        fn = os.path.join(self.top, "examples", "functions", "spin")
        os.makedirs(fn)
        with open(os.path.join(fn, "function.tf"), "w") as f:
            f.write('output "o" {\n  value = provider::kestrelon::spin("a", null)\n}\n')
        self.pages = gendocs.pages(SCHEMA, self.top)

    def tearDown(self):
        shutil.rmtree(self.top)

    def test_page_set(self):
        self.assertEqual(sorted(self.pages),
                         ["data-sources/widget.md", "functions/spin.md", "index.md", "resources/widget.md"])

    def test_resource_page(self):
        page = self.pages["resources/widget.md"]
        want_in_order = [
            'page_title: "kestrelon_widget Resource - terraform-provider-kestrelon"',
            "description: |-\n  A widget. It spins.\n---",
            "# kestrelon_widget (Resource)",
            '## Example Usage\n\n```terraform\nresource "kestrelon_widget" "w" {',
            "### Required\n\n- `name` (String) Its name.\n",
            # optional+computed is Optional; nested attributes link below
            "### Optional\n\n- `secret_wo` (String, Sensitive, Write-only)\n- `size` (Number)\n"
            "- `stack` (Attributes) (see [below for nested schema](#nestedatt--stack))\n- `tags` (Set of String)\n",
            "### Read-Only\n\n- `id` (String)\n- `point` (Object) (see [below for nested schema](#nestedobj--point))",
            '<a id="nestedatt--stack"></a>\n### Nested Schema for `stack`\n\nRequired:\n\n- `depth` (Number)',
            "- `inner` (Attributes) (see [below for nested schema](#nestedatt--stack--inner))",
            '<a id="nestedatt--stack--inner"></a>\n### Nested Schema for `stack.inner`\n\nRead-Only:\n\n- `on` (Boolean)',
            '<a id="nestedobj--point"></a>\n### Nested Schema for `point`\n\n- `x` (Number)\n- `y` (Number)',
            "## Import\n\nThe `terraform import` command works as well:\n\n```shell\n"
            "terraform import kestrelon_widget.w a\n```\n\nThe spin is not read back.\n",
        ]
        at = 0
        for w in want_in_order:
            found = page.find(w, at)
            self.assertGreaterEqual(found, 0, "%r not found after offset %d in:\n%s" % (w, at, page))
            at = found + len(w)

    def test_function_page(self):
        page = self.pages["functions/spin.md"]
        want_in_order = [
            'page_title: "spin function - terraform-provider-kestrelon"',
            "description: |-\n  Spins a widget.\n---",
            "# function: spin\n\nReturns the widget's name, spun.\n",
            '## Example Usage\n\n```terraform\noutput "o" {',
            "## Signature\n\n```text\nspin(name string, turns list(number), extra ...string) string\n```",
            "## Arguments\n\n1. `name` (String) The name.\n2. `turns` (List of Number, Nullable)\n"
            "3. `extra` (Variadic, String) More.\n",
        ]
        at = 0
        for w in want_in_order:
            found = page.find(w, at)
            self.assertGreaterEqual(found, 0, "%r not found after offset %d in:\n%s" % (w, at, page))
            at = found + len(w)
        self.assertIn("| Function | [`provider::kestrelon::spin`](docs/functions/spin.md) | Spins a widget. |",
                      gendocs.readme_table(SCHEMA))

    def test_index_and_data_source(self):
        self.assertIn("- `token` (String, Sensitive) The token.", self.pages["index.md"])
        ds = self.pages["data-sources/widget.md"]
        self.assertIn('description: ""', ds)
        self.assertNotIn("## Import", ds)
        self.assertNotIn("## Example Usage", ds)

    def test_check_finds_changed_and_stale_pages(self):
        schema = os.path.join(self.top, "schema.json")
        with open(schema, "w") as f:
            json.dump(SCHEMA, f)
        out = os.path.join(self.top, "docs")

        def gen(*extra):
            return subprocess.run([sys.executable, os.path.join(SCRIPTS, "gendocs.py"), "--schema-json", schema,
                                   "--out", out, "--top", self.top, *extra], capture_output=True, text=True,
                                  timeout=60)

        self.assertEqual(gen().returncode, 0)
        first = {f: gendocs.read(os.path.join(out, f)) for f in self.pages}
        self.assertEqual(gen().returncode, 0)
        self.assertEqual(first, {f: gendocs.read(os.path.join(out, f)) for f in self.pages}, "two runs differ")
        self.assertEqual(gen("--check").returncode, 0)

        with open(os.path.join(out, "resources", "widget.md"), "a") as f:
            f.write("edited by hand\n")
        with open(os.path.join(out, "resources", "gone.md"), "w") as f:
            f.write("a page of a removed resource\n")
        p = gen("--check")
        self.assertEqual(p.returncode, 1)
        self.assertIn("docs/resources/widget.md: differs", p.stdout)
        self.assertIn("docs/resources/gone.md: no such resource", p.stdout)
        self.assertEqual(gen().returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(out, "resources", "gone.md")))
        self.assertEqual(gen("--check").returncode, 0)

        # A guide whose link leads nowhere fails the check; links that exist,
        # anchors and absolute URLs pass.
        os.makedirs(os.path.join(out, "guides"))
        guide = os.path.join(out, "guides", "retries.md")
        with open(guide, "w") as f:
            f.write("[up](../index.md) [here](#x) [web](https://example.com/a) [page](../resources/widget.md#y)\n")
        self.assertEqual(gen("--check").returncode, 0)
        with open(guide, "a") as f:
            f.write("[moved](../retries.md)\n")
        p = gen("--check")
        self.assertEqual(p.returncode, 1)
        self.assertIn("docs/guides/retries.md: ../retries.md: the link leads nowhere", p.stdout)


if __name__ == "__main__":
    unittest.main()
