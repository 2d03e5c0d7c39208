// Our schema, diagnostics and paths in their tfplugin6 form.
#pragma once

#include <string>
#include <string_view>

#include "tf/diagnostics.h"
#include "tf/function.h"
#include "tf/path.h"
#include "tf/schema.h"
#include "tfplugin6.pb.h"

namespace tf::proto6 {

// `with_version`: resources carry their schema version; provider and data
// source schemas always report 0.
void SchemaToProto(const Schema& schema, bool with_version, tfplugin6::Schema* out);
void AttributeToProto(const Attribute& attribute, tfplugin6::Schema::Attribute* out);

void FunctionToProto(const FunctionDefinition& definition, tfplugin6::Function* out);

// Steps up to (not including) the first set-element step, which the
// protocol cannot express.
void PathToProto(const Path& path, tfplugin6::AttributePath* out);

void DiagnosticToProto(const Diagnostic& diagnostic, tfplugin6::Diagnostic* out);

template <class RepeatedDiagnostics>
void DiagnosticsToProto(const Diagnostics& diagnostics, RepeatedDiagnostics* out) {
  for (const auto& d : diagnostics) DiagnosticToProto(d, out->Add());
}

}  // namespace tf::proto6
