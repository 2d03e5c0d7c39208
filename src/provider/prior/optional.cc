/*
 * Turns optional API values into Terraform values without losing the prior way of writing
 * "nothing". Each ToOptional* function works out what empty means for its type and leaves the
 * decision to KeepPrior, which reads the prior value when it is needed and calls `make` just for a
 * present API value. ToEqualStringText follows its own path, because comparing spellings needs the
 * prior value on every call.
 */
#include "provider/prior/optional.h"

namespace kestrelon::provider::prior {

namespace {

bool IsEmpty(const tf::String& v) { return v.ValueString().empty(); }
bool IsEmpty(const tf::Bool& v) { return !v.ValueBool(); }
bool IsEmpty(const tf::Int64& v) { return v.ValueInt64() == 0; }
// Serves sets and lists alike.
bool IsEmpty(const tf::Collection& v) { return v.Elements().empty(); }

// The shared rule of every ToOptional*: `remote_empty` says whether the API
// value is absent or empty, `make` builds the known value from a present one.
template <class V, class Make>
Converted<V> KeepPrior(const tf::Context& ctx, bool present, bool remote_empty, const tf::AttributeGetter& prior,
                       const tf::Path& path, V null_value, Make make) {
  if (!present || remote_empty) {
    // Starts as the typed null, so for collections the element type is already set when the prior
    // value is read.
    V prior_value = null_value;
    tf::Diagnostics diags = prior.GetAttribute(ctx, path, &prior_value);
    // A failed read gives null even when the API sent an empty value.
    if (diags.HasError()) return {null_value, diags};
    // Null, unknown and empty prior values all read as empty.
    if (IsEmpty(prior_value)) return {prior_value, diags};
  }
  // A present but empty API value gets here when the prior one was not empty: "" over a prior "x"
  // gives "", so the change shows up. An absent one falls through to null.
  if (present) return {make(), {}};
  return {null_value, {}};
}

}  // namespace

Converted<tf::String> ToOptionalStringText(const tf::Context& ctx, const std::optional<std::string>& remote,
                                           const tf::AttributeGetter& prior_state, const tf::Path& path) {
  // The test for an absent value comes first, as it guards the dereference. The lambda holds
  // `remote` by reference, which is sound because KeepPrior calls it before returning.
  return KeepPrior<tf::String>(ctx, remote.has_value(), !remote || remote->empty(), prior_state, path,
                               tf::String::Null(), [&] { return tf::String::Of(*remote); });
}

Converted<tf::Bool> ToOptionalBool(const tf::Context& ctx, const std::optional<bool>& remote,
                                   const tf::AttributeGetter& prior_state, const tf::Path& path) {
  // False counts as empty: with a null prior value the result stays null, with a prior true it
  // becomes false.
  return KeepPrior<tf::Bool>(ctx, remote.has_value(), !remote || !*remote, prior_state, path, tf::Bool::Null(),
                             [&] { return tf::Bool::Of(*remote); });
}

Converted<tf::Int64> ToOptionalInt64(const tf::Context& ctx, const std::optional<int64_t>& remote,
                                     const tf::AttributeGetter& prior_state, const tf::Path& path) {
  // An API value of 0 keeps a null prior value but replaces a prior 5.
  return KeepPrior<tf::Int64>(ctx, remote.has_value(), !remote || *remote == 0, prior_state, path, tf::Int64::Null(),
                              [&] { return tf::Int64::Of(*remote); });
}

Converted<tf::Set> ToOptionalSetTexts(const tf::Context& ctx, const std::optional<std::vector<std::string>>& remote,
                                      const tf::AttributeGetter& prior_state, const tf::Path& path) {
  // A null set still needs its element type, here text as in the known value.
  return KeepPrior<tf::Set>(ctx, remote.has_value(), !remote || remote->empty(), prior_state, path,
                            tf::Set::Null(tf::Type::String()), [&] { return tf::Set::OfStrings(*remote); });
}

Converted<tf::List> ToOptionalListTexts(const tf::Context& ctx, const std::optional<std::vector<std::string>>& remote,
                                        const tf::AttributeGetter& prior_state, const tf::Path& path) {
  return KeepPrior<tf::List>(ctx, remote.has_value(), !remote || remote->empty(), prior_state, path,
                             tf::List::Null(tf::Type::String()), [&] { return tf::List::OfStrings(*remote); });
}

Converted<tf::String> ToEqualStringText(const tf::Context& ctx, const std::optional<std::string>& remote,
                                        const tf::AttributeGetter& state, const tf::Path& path,
                                        const TextEqualFn& is_equal) {
  tf::String prior;
  tf::Diagnostics diags = state.GetAttribute(ctx, path, &prior);
  if (diags.HasError()) return {tf::String::Null(), diags};
  const bool remote_empty = !remote || remote->empty();
  // Returns the prior value itself rather than a new empty text, so null stays null and "" stays
  // "".
  if (remote_empty && prior.ValueString().empty()) return {prior, diags};
  // Has to come before the comparison, which dereferences `remote`.
  if (!remote) return {tf::String::Null(), diags};
  // With IsDurationEqual, a remote "3600s" keeps a prior "1h". `is_equal` must hold a function,
  // since calling an empty std::function throws; a null prior value is compared as the empty text.
  if (is_equal(*remote, prior.ValueString())) return {prior, diags};
  return {tf::String::Of(*remote), diags};
}

}  // namespace kestrelon::provider::prior
