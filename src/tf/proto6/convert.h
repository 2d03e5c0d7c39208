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

// The one way out for text Terraform shows the user: every diagnostic's
// summary and detail (and any other error text an RPC answers with) passes
// here, whatever produced it. Control and invisible format characters come
// out escaped, the text is cut at base::kMaxShownBytes with a note, and it
// is valid UTF-8 (base::TerminalSafe); ordinary text is unchanged.
std::string UserTextToProto(std::string_view text);

void DiagnosticToProto(const Diagnostic& diagnostic, tfplugin6::Diagnostic* out);

// A function call's error; its text goes through UserTextToProto.
void FunctionErrorToProto(const FunctionError& error, tfplugin6::FunctionError* out);

template <class RepeatedDiagnostics>
void DiagnosticsToProto(const Diagnostics& diagnostics, RepeatedDiagnostics* out) {
  for (const auto& d : diagnostics) DiagnosticToProto(d, out->Add());
}

}  // namespace tf::proto6
