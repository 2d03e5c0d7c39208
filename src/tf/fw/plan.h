// The schema-driven steps of the RPCs, free of any resource: defaults,
// computed-to-unknown marking, plan modifiers and config validation.
#pragma once

#include <vector>

#include "tf/diagnostics.h"
#include "tf/path.h"
#include "tf/schema.h"
#include "tf/value.h"

namespace tf::fw {

// Replaces planned values by their static defaults where the config is
// null, children before parents, only inside known non-null objects.
Value ApplyDefaults(const Schema& schema, Value plan, const Value& config);

// Marks computed attributes without a default whose config is null as
// unknown (a computed nested object as a whole).
Value MarkComputedNullsUnknown(const Schema& schema, Value plan, const Value& config);

// Runs the attributes' plan modifiers in declared order, parents before
// children, never below a null or unknown parent. Returns false (with the
// error in diags) when a modifier failed; `plan` is then left as it was.
bool ApplyPlanModifiers(const Schema& schema, const Value& config, const Value& prior, Value* plan,
                        std::vector<Path>* requires_replace, Diagnostics* diags);

// The checks the framework makes on every configuration: required values
// present, read-only values absent, deprecation warnings.
void ValidateConfigAgainstSchema(const Schema& schema, const Value& config, Diagnostics* diags);

// `v` with every write-only attribute null: what plan and state hold for
// them, whatever the resource produced.
Value NullWriteOnly(const Schema& schema, Value v);

// A configuration that sets a write-only attribute on a Terraform that does
// not take them (the client's write_only_attributes_allowed is false) is an
// error at that attribute.
void ValidateWriteOnlyConfig(const Schema& schema, const Value& config, bool write_only_allowed, Diagnostics* diags);

// Paths at which `v` is unknown, in path order.
std::vector<Path> UnknownPaths(const Value& v);
// `v` with every unknown replaced by null of its type.
Value UnknownsToNull(const Value& v);
// Whether `v` is a value of type `t` all the way down (dynamic accepts any);
// on failure *where says at which path.
bool Conforms(const Value& v, const Type& t, Path* where);

// Sorts by path text and removes duplicates.
void SortPaths(std::vector<Path>* paths);

}  // namespace tf::fw
