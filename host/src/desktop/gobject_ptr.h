// One owning wrapper for GLib, GTK and WebKit handles. Ownership is explicit
// at the call site: `adopt` takes a reference we were given, `ref` adds our
// own, `out()` receives one through a C out-parameter, and `release` hands
// ours on to a call that takes it over. The handle's free or unref function
// is part of its type; nothing else calls one.
#pragma once

#include <glib-object.h>

#include <type_traits>
#include <utility>

namespace velto::desktop {

template <typename T, T* (*Ref)(T*)>
struct RefFunction {};

template <typename T, void (*Unref)(T*), T* (*Ref)(T*) = nullptr>
class GHandle {
 public:
  // Told apart by type: comparing the pointer itself is no constant
  // expression for GCC when sanitizers are on.
  static constexpr bool kCounted = !std::is_same_v<RefFunction<T, Ref>, RefFunction<T, nullptr>>;

  GHandle() = default;
  static GHandle adopt(T* handle) { return GHandle(handle); }
  static GHandle ref(T* handle) requires kCounted { return GHandle(handle != nullptr ? Ref(handle) : nullptr); }

  GHandle(GHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  GHandle& operator=(GHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  GHandle(const GHandle& other) requires kCounted : handle_(other.handle_ != nullptr ? Ref(other.handle_) : nullptr) {}
  GHandle& operator=(const GHandle& other) requires kCounted {
    if (this != &other) *this = ref(other.handle_);
    return *this;
  }
  ~GHandle() { reset(); }

  T* get() const { return handle_; }
  T* operator->() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  T* release() { return std::exchange(handle_, nullptr); }
  void reset(T* handle = nullptr) {
    if (handle_ != nullptr) Unref(handle_);
    handle_ = handle;
  }
  // For a C out-parameter (`GError** error`): drops what we hold, then
  // adopts what the callee stores.
  T** out() {
    reset();
    return &handle_;
  }

 private:
  explicit GHandle(T* handle) : handle_(handle) {}
  T* handle_ = nullptr;
};

template <typename T>
void unref_object(T* object) {
  g_object_unref(object);
}
template <typename T>
T* ref_object(T* object) {
  return static_cast<T*>(g_object_ref(object));
}
inline void free_chars(gchar* text) { g_free(text); }
// An attached source is taken off its main context as well.
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

// Any GObject (widgets, views, streams, JSCValue, ...).
template <typename T>
using GObjectPtr = GHandle<T, &unref_object<T>, &ref_object<T>>;
using GBytesPtr = GHandle<GBytes, &g_bytes_unref, &g_bytes_ref>;
using GVariantPtr = GHandle<GVariant, &g_variant_unref, &g_variant_ref>;
using GErrorPtr = GHandle<GError, &g_error_free>;
using GCharsPtr = GHandle<gchar, &free_chars>;  // text GLib allocated
using GListPtr = GHandle<GList, &g_list_free>;  // the list cells only
using GStrvPtr = GHandle<gchar*, &g_strfreev>;  // a NULL-ended list of texts
using GSourcePtr = GHandle<GSource, &destroy_source>;

}  // namespace velto::desktop
