/*
 * Translates framework schemas, functions, paths, diagnostics and function errors into tfplugin6
 * messages that the caller owns. Schemas and nested attributes share one recursive walk in name
 * order, and one rule decides which description goes out. Descriptions are only made valid UTF-8,
 * while error text takes the stricter route through UserTextToProto. No state is kept between
 * calls; since repeated fields are appended to and not cleared, each output message should start
 * empty.
 */
#include "tf/proto6/convert.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace tf::proto6 {
namespace {

// Plain description first, markdown overwriting it: markdown wins when both exist.
template <class Msg>
void SetDescription(const std::string& plain, const std::string& markdown, Msg* out) {
  // Protobuf string fields must hold valid UTF-8, hence the conversion. With both texts empty,
  // neither field is touched.
  if (!plain.empty()) {
    out->set_description(base::ToValidUTF8(plain));
    out->set_description_kind(tfplugin6::PLAIN);
  }
  if (!markdown.empty()) {
    out->set_description(base::ToValidUTF8(markdown));
    out->set_description_kind(tfplugin6::MARKDOWN);
  }
}

// The result points into `attributes`, so no nested tree is copied; the vector must outlive it.
std::vector<const Attribute*> SortedByName(const std::vector<Attribute>& attributes) {
  std::vector<const Attribute*> sorted;
  sorted.reserve(attributes.size());
  for (const auto& a : attributes) sorted.push_back(&a);
  std::sort(sorted.begin(), sorted.end(), [](const Attribute* a, const Attribute* b) { return a->name < b->name; });
  return sorted;
}

}  // namespace

void AttributeToProto(const Attribute& a, tfplugin6::Schema::Attribute* out) {
  out->set_name(a.name);
  out->set_required(a.required);
  out->set_optional(a.optional);
  out->set_computed(a.computed);
  out->set_sensitive(a.sensitive);
  out->set_write_only(a.write_only);
  // Only the fact of a deprecation is sent for an attribute, not its message.
  out->set_deprecated(!a.deprecation_message.empty());
  SetDescription(a.description, a.markdown_description, out);
  // Either nested_type or type is set, not both. The recursion ends at attributes of other kinds,
  // whose type goes out as JSON.
  if (a.kind == Attribute::Kind::kSingleNested || a.kind == Attribute::Kind::kSetNested) {
    auto* nested = out->mutable_nested_type();
    nested->set_nesting(a.kind == Attribute::Kind::kSetNested ? tfplugin6::Schema::Object::SET
                                                              : tfplugin6::Schema::Object::SINGLE);
    for (const Attribute* child : SortedByName(a.attributes)) AttributeToProto(*child, nested->add_attributes());
  } else {
    out->set_type(a.ValueType().JSON());
  }
}

void SchemaToProto(const Schema& schema, bool with_version, tfplugin6::Schema* out) {
  out->set_version(with_version ? schema.version : 0);
  auto* block = out->mutable_block();
  block->set_deprecated(!schema.deprecation_message.empty());
  SetDescription(schema.description, schema.markdown_description, block);
  for (const Attribute* a : SortedByName(schema.attributes)) AttributeToProto(*a, block->add_attributes());
}

namespace {
void ParameterToProto(const FunctionParameter& p, tfplugin6::Function::Parameter* out) {
  out->set_name(p.name);
  out->set_type(p.type.JSON());
  out->set_allow_null_value(p.allow_null);
  out->set_allow_unknown_values(p.allow_unknown);
  SetDescription(p.description, p.markdown_description, out);
}
}  // namespace

void FunctionToProto(const FunctionDefinition& f, tfplugin6::Function* out) {
  out->set_summary(base::ToValidUTF8(f.summary));
  SetDescription(f.description, f.markdown_description, out);
  out->set_deprecation_message(base::ToValidUTF8(f.deprecation_message));
  for (const auto& p : f.parameters) ParameterToProto(p, out->add_parameters());
  // mutable_variadic_parameter creates the field, so calling it without a variadic parameter would
  // announce one that does not exist.
  if (f.variadic_parameter) ParameterToProto(*f.variadic_parameter, out->mutable_variadic_parameter());
  out->mutable_return_()->set_type(f.return_type.JSON());
}

void PathToProto(const Path& path, tfplugin6::AttributePath* out) {
  for (const PathStep& step : path.steps()) {
    switch (step.kind) {
      case PathStep::Kind::kAttributeName:
        out->add_steps()->set_attribute_name(base::ToValidUTF8(step.name));
        break;
      case PathStep::Kind::kElementKeyString:
        out->add_steps()->set_element_key_string(base::ToValidUTF8(step.name));
        break;
      case PathStep::Kind::kElementKeyInt:
        out->add_steps()->set_element_key_int(step.index);
        break;
      // Ends the whole path, not just this step. For rules, a set element, then port, the result
      // is rules; skipping only the middle step would yield rules.port, a different path.
      case PathStep::Kind::kElementKeyValue:
        return;
    }
  }
}

std::string UserTextToProto(std::string_view text) { return base::TerminalSafe(text); }

void DiagnosticToProto(const Diagnostic& d, tfplugin6::Diagnostic* out) {
  switch (d.severity) {
    case Severity::kError:
      out->set_severity(tfplugin6::Diagnostic::ERROR);
      break;
    case Severity::kWarning:
      out->set_severity(tfplugin6::Diagnostic::WARNING);
      break;
    default:
      out->set_severity(tfplugin6::Diagnostic::INVALID);
      break;
  }
  out->set_summary(UserTextToProto(d.summary));
  out->set_detail(UserTextToProto(d.detail));
  // Without a path the attribute field stays unset, so the diagnostic points at no particular
  // attribute.
  if (d.path) PathToProto(*d.path, out->mutable_attribute());
}

void FunctionErrorToProto(const FunctionError& error, tfplugin6::FunctionError* out) {
  out->set_text(UserTextToProto(error.text));
  // Tests presence, not value: argument 0 is sent too.
  if (error.argument) out->set_function_argument(*error.argument);
}

}  // namespace tf::proto6
