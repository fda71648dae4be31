// Small owners for what the Linux backend takes from GLib: a reference to a
// GObject, a main-loop source, and a signal handler that its owner
// disconnects. Main thread only.
#pragma once

#include <glib-object.h>

#include <utility>

namespace velmora::gtk {

// One reference to a GObject, released when the owner goes.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller owns (a *_new() result).
  static GObjectRef adopt(T* object) {
    GObjectRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own.
  static GObjectRef share(T* object) {
    return adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }
  ~GObjectRef() { reset(); }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

// A main-loop source by id, removed when the owner goes (unless it has ended
// itself and said so through release()).
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  ~SourceId() { remove(); }
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      remove();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;

  explicit operator bool() const { return id_ != 0; }
  void remove() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }
  // The source has ended on its own (its callback returned G_SOURCE_REMOVE).
  void release() { id_ = 0; }

 private:
  guint id_ = 0;
};

// A signal handler whose user data is its owner: disconnected when the owner
// goes, unless the instance has gone first.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(G_OBJECT(instance)), id_(id) {
    g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }
  ~SignalConnection() { disconnect(); }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept { take(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      take(other);
    }
    return *this;
  }

  void disconnect() {
    if (!instance_) return;
    g_signal_handler_disconnect(instance_, id_);
    g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    instance_ = nullptr;
  }

 private:
  // The weak pointer follows the connection to its new place.
  void take(SignalConnection& other) {
    id_ = other.id_;
    if (!other.instance_) return;
    g_object_remove_weak_pointer(other.instance_, reinterpret_cast<gpointer*>(&other.instance_));
    instance_ = std::exchange(other.instance_, nullptr);
    g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }

  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace velmora::gtk
