// Accessibility on AT-SPI 2.
//
// Trust: AT-SPI has no per-process permission. This process may read other applications' trees
// when the session bus has the accessibility bus launcher (org.a11y.Bus), it hands out the
// address of the accessibility bus and accessibility is switched on (org.a11y.Status.IsEnabled).
// libatspi is initialised only once that holds, so that it never tries to start a bus itself.
//
// Attribute names map to AT-SPI as follows:
//
//   "AXRole"              the element's role through kRoles below ("AXButton", "AXTextField" …);
//                         editable text of any other role is "AXTextField" or "AXTextArea"
//   "AXSubrole"           "AXSecureTextField" for password fields, "AXDialog" for dialogs and
//                         alerts, "AXStandardWindow" for frames and windows
//   "AXTitle"             the accessible name
//   "AXDescription"       the accessible description
//   "AXHelp"              none (AT-SPI 2.46 has no help text)
//   "AXPlaceholderValue"  the object attribute "placeholder-text"
//   "AXValue"             the text of the Text interface (at most kMaxTextCharacters), else the
//                         current value of the Value interface as a number
//   "AXTitleUIElement"    the first target of the "labelled by" relation
//   "AXChildren"          the children; "AXParent" the parent (none above an application)
//   "AXFocusedWindow"     (application) the window in the "active" state
//   "AXFocusedUIElement"  (application) the element in the "focused" state, searched in the
//                         active window (Collection interface, else a bounded walk)
//   "AXWindows"           (application) the children that are frames, windows or dialogs
//   "AXDocument"          none (AT-SPI windows carry no document address)
//   "AXURL"               (web area) the document attribute "DocURL", else "URI"
//   "AXFocused"           the "focused" state
//
// Threading: libatspi is not thread-safe; every call into it holds one process-wide lock, and its
// D-Bus traffic is dispatched on a private GLib context drained under that lock, so a GLib main
// loop elsewhere in the process never runs libatspi code.
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/capture/x11/displays.h"
#include "platform/capture/x11/x11_connection.h"
#include "platform/desktop/accessibility.h"
#include "platform/desktop/x11_desktop.h"

namespace platform {
namespace {

constexpr int kMaxTextCharacters = 4096;
constexpr int kMaxFocusSearch = 2000;
constexpr int kDBusTimeoutMs = 1000;

std::recursive_mutex& atspiLock() {
  static std::recursive_mutex lock;
  return lock;
}

// ---- the accessibility bus launcher on the session bus ----

class A11yBus {
 public:
  std::optional<std::string> address() {
    std::lock_guard lock(mutex_);
    DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    DBusMessage* reply = send(call);
    std::optional<std::string> result;
    const char* text = nullptr;
    if (reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text && *text)
      result = text;
    if (reply) dbus_message_unref(reply);
    return result;
  }

  bool isEnabled() {
    std::lock_guard lock(mutex_);
    DBusMessage* call =
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get");
    const char* interface = "org.a11y.Status";
    const char* property = "IsEnabled";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    DBusMessage* reply = send(call);
    bool enabled = false;
    DBusMessageIter iter, variant;
    if (reply && dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&iter, &variant);
      if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
        dbus_bool_t value = FALSE;
        dbus_message_iter_get_basic(&variant, &value);
        enabled = value;
      }
    }
    if (reply) dbus_message_unref(reply);
    return enabled;
  }

  void setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    DBusMessage* call =
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    const char* interface = "org.a11y.Status";
    const char* property = "IsEnabled";
    dbus_bool_t value = enabled;
    DBusMessageIter iter, variant;
    dbus_message_iter_init_append(call, &iter);
    dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &interface);
    dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &property);
    dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
    dbus_message_iter_close_container(&iter, &variant);
    if (DBusMessage* reply = send(call)) dbus_message_unref(reply);
  }

 private:
  // The session bus's address; never "autolaunch:", which would start a bus of its own.
  static std::optional<std::string> sessionAddress() {
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return std::string(env);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
      std::string path = std::string(runtime) + "/bus";
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
    }
    return std::nullopt;
  }

  DBusConnection* connection() {
    if (session_ && dbus_connection_get_is_connected(session_)) return session_;
    if (session_) {
      dbus_connection_unref(session_);
      session_ = nullptr;
    }
    auto address = sessionAddress();
    if (!address) return nullptr;
    DBusConnection* conn = dbus_connection_open_private(address->c_str(), nullptr);
    if (!conn) return nullptr;
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    if (!dbus_bus_register(conn, nullptr)) {
      dbus_connection_close(conn);
      dbus_connection_unref(conn);
      return nullptr;
    }
    session_ = conn;
    return session_;
  }

  // Sends `call` (taking it) and returns the reply, or null on any failure.
  DBusMessage* send(DBusMessage* call) {
    if (!call) return nullptr;
    DBusConnection* conn = connection();
    DBusMessage* reply = nullptr;
    if (conn) {
      DBusError error;
      dbus_error_init(&error);
      reply = dbus_connection_send_with_reply_and_block(conn, call, kDBusTimeoutMs, &error);
      dbus_error_free(&error);
    }
    dbus_message_unref(call);
    return reply;
  }

  std::mutex mutex_;
  DBusConnection* session_ = nullptr;
};

// ---- libatspi helpers (callers hold atspiLock) ----

GMainContext* atspiContext() {
  static GMainContext* context = g_main_context_new();
  return context;
}

// Handles the accessibility bus's queued signals (cache updates) so they never pile up.
void drainEvents() {
  while (g_main_context_iteration(atspiContext(), FALSE)) {
  }
}

template <typename T>
struct GObjectPtr {
  T* p = nullptr;
  explicit GObjectPtr(T* adopted) : p(adopted) {}
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr& operator=(GObjectPtr&&) = delete;
  // Hands the reference to the caller.
  T* release() { return std::exchange(p, nullptr); }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

struct GErrorSink {
  GError* error = nullptr;
  ~GErrorSink() {
    if (error) g_error_free(error);
  }
  GError** operator&() { return &error; }
  bool failed() const { return error != nullptr; }
};

std::optional<std::string> takeString(gchar* text, bool failed) {
  std::optional<std::string> result;
  if (text && !failed) result = std::string(text);
  g_free(text);
  return result;
}

std::optional<AtspiRole> roleOf(AtspiAccessible* obj) {
  GErrorSink error;
  AtspiRole role = atspi_accessible_get_role(obj, &error);
  if (error.failed() || role == ATSPI_ROLE_INVALID) return std::nullopt;
  return role;
}

bool hasState(AtspiAccessible* obj, AtspiStateType state) {
  GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(obj));
  return states && atspi_state_set_contains(states.get(), state);
}

bool isWindowRole(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

// AT-SPI roles with a fixed role name; the roles whose name depends on state or parent are
// handled in axRole.
const std::unordered_map<int, const char*>& kRoles() {
  static const std::unordered_map<int, const char*> roles = {
      {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},
      {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox"},
      {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton"},
      {ATSPI_ROLE_LINK, "AXLink"},
      {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_MENU_BAR, "AXMenuBar"},
      {ATSPI_ROLE_POPUP_MENU, "AXMenu"},
      {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
      {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"},
      {ATSPI_ROLE_ENTRY, "AXTextField"},
      {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"},
      {ATSPI_ROLE_EDITBAR, "AXTextField"},
      {ATSPI_ROLE_TERMINAL, "AXTextArea"},
      {ATSPI_ROLE_PAGE_TAB, "AXTab"},
      {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup"},
      {ATSPI_ROLE_TABLE_CELL, "AXCell"},
      {ATSPI_ROLE_TABLE_ROW, "AXRow"},
      {ATSPI_ROLE_LIST_ITEM, "AXRow"},
      {ATSPI_ROLE_TREE_ITEM, "AXRow"},
      {ATSPI_ROLE_TABLE, "AXTable"},
      {ATSPI_ROLE_TREE_TABLE, "AXOutline"},
      {ATSPI_ROLE_TREE, "AXOutline"},
      {ATSPI_ROLE_LIST, "AXList"},
      {ATSPI_ROLE_LIST_BOX, "AXList"},
      {ATSPI_ROLE_SLIDER, "AXSlider"},
      {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor"},
      {ATSPI_ROLE_COLOR_CHOOSER, "AXColorWell"},
      {ATSPI_ROLE_LABEL, "AXStaticText"},
      {ATSPI_ROLE_STATIC, "AXStaticText"},
      {ATSPI_ROLE_CAPTION, "AXStaticText"},
      {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"},
      {ATSPI_ROLE_FRAME, "AXWindow"},
      {ATSPI_ROLE_WINDOW, "AXWindow"},
      {ATSPI_ROLE_DIALOG, "AXWindow"},
      {ATSPI_ROLE_ALERT, "AXWindow"},
      {ATSPI_ROLE_FILE_CHOOSER, "AXWindow"},
      {ATSPI_ROLE_APPLICATION, "AXApplication"},
      {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar"},
      {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea"},
      {ATSPI_ROLE_TOOL_BAR, "AXToolbar"},
      {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator"},
      {ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator"},
      {ATSPI_ROLE_IMAGE, "AXImage"},
      {ATSPI_ROLE_ICON, "AXImage"},
      {ATSPI_ROLE_HEADING, "AXHeading"},
      {ATSPI_ROLE_SEPARATOR, "AXSplitter"},
      {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup"},
      {ATSPI_ROLE_TOOL_TIP, "AXHelpTag"},
      {ATSPI_ROLE_PANEL, "AXGroup"},
      {ATSPI_ROLE_FILLER, "AXGroup"},
      {ATSPI_ROLE_SECTION, "AXGroup"},
      {ATSPI_ROLE_PARAGRAPH, "AXGroup"},
      {ATSPI_ROLE_FORM, "AXGroup"},
      {ATSPI_ROLE_GROUPING, "AXGroup"},
      {ATSPI_ROLE_LANDMARK, "AXGroup"},
      {ATSPI_ROLE_ROOT_PANE, "AXGroup"},
      {ATSPI_ROLE_LAYERED_PANE, "AXGroup"},
  };
  return roles;
}

std::optional<std::string> mappedRole(AtspiAccessible* obj) {
  auto role = roleOf(obj);
  if (!role) return std::nullopt;
  switch (*role) {
    case ATSPI_ROLE_TEXT: return hasState(obj, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_COMBO_BOX: return hasState(obj, ATSPI_STATE_EDITABLE) ? "AXComboBox" : "AXPopUpButton";
    case ATSPI_ROLE_MENU: {
      GErrorSink error;
      GObjectPtr<AtspiAccessible> parent(atspi_accessible_get_parent(obj, &error));
      bool inBar = parent && roleOf(parent.get()) == ATSPI_ROLE_MENU_BAR;
      return inBar ? "AXMenuBarItem" : "AXMenuItem";
    }
    default: {
      auto it = kRoles().find(*role);
      return it != kRoles().end() ? it->second : "AXUnknown";
    }
  }
}

// Text the user can edit counts as a text input whatever its role (an editable paragraph or
// document, say), so that typed text is never read as a label.
std::optional<std::string> axRole(AtspiAccessible* obj) {
  auto role = mappedRole(obj);
  if (!role || *role == "AXTextField" || *role == "AXTextArea" || *role == "AXComboBox") return role;
  if (!hasState(obj, ATSPI_STATE_EDITABLE)) return role;
  GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(obj));
  if (!text) return role;
  return hasState(obj, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
}

std::optional<std::string> axSubrole(AtspiAccessible* obj) {
  auto role = roleOf(obj);
  if (!role) return std::nullopt;
  switch (*role) {
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER: return "AXDialog";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW: return "AXStandardWindow";
    default: return std::nullopt;
  }
}

std::vector<GObjectPtr<AtspiAccessible>> childrenOf(AtspiAccessible* obj) {
  std::vector<GObjectPtr<AtspiAccessible>> children;
  GErrorSink countError;
  int count = atspi_accessible_get_child_count(obj, &countError);
  if (countError.failed()) return children;
  for (int i = 0; i < count; ++i) {
    GErrorSink error;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, &error);
    if (child && !error.failed()) children.emplace_back(child);
    else if (child) g_object_unref(child);
  }
  return children;
}

AtspiAccessible* activeWindowOf(AtspiAccessible* app) {
  for (auto& child : childrenOf(app)) {
    auto role = roleOf(child.get());
    if (role && isWindowRole(*role) && hasState(child.get(), ATSPI_STATE_ACTIVE))
      return static_cast<AtspiAccessible*>(g_object_ref(child.get()));
  }
  return nullptr;
}

AtspiAccessible* focusedIn(AtspiAccessible* root) {
  if (hasState(root, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(root));
  if (GObjectPtr<AtspiCollection> collection(atspi_accessible_get_collection_iface(root)); collection) {
    GObjectPtr<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    GObjectPtr<AtspiMatchRule> rule(
        atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                             ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    GErrorSink error;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, &error);
    if (matches && !error.failed()) {
      AtspiAccessible* found = nullptr;
      for (guint i = 0; i < matches->len; ++i) {
        auto* item = g_array_index(matches, AtspiAccessible*, i);
        if (!found) found = static_cast<AtspiAccessible*>(g_object_ref(item));
        g_object_unref(item);
      }
      g_array_free(matches, TRUE);
      return found;
    }
    if (matches) g_array_free(matches, TRUE);
  }
  // No Collection interface: a bounded depth-first walk.
  std::vector<GObjectPtr<AtspiAccessible>> stack;
  stack.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(root)));
  for (int visited = 0; !stack.empty() && visited < kMaxFocusSearch; ++visited) {
    GObjectPtr<AtspiAccessible> node(stack.back().release());
    stack.pop_back();
    if (hasState(node.get(), ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(node.get()));
    auto children = childrenOf(node.get());
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(it->release());
  }
  return nullptr;
}

std::optional<std::string> objectAttribute(AtspiAccessible* obj, const char* key) {
  GErrorSink error;
  GHashTable* attributes = atspi_accessible_get_attributes(obj, &error);
  std::optional<std::string> value;
  if (attributes && !error.failed()) {
    if (auto* text = static_cast<const char*>(g_hash_table_lookup(attributes, key))) value = std::string(text);
  }
  if (attributes) g_hash_table_unref(attributes);
  return value;
}

bool showsPoint(AtspiAccessible* obj, int x, int y) {
  GObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(obj));
  if (!component || !hasState(obj, ATSPI_STATE_SHOWING)) return false;
  GErrorSink error;
  return atspi_component_contains(component.get(), x, y, ATSPI_COORD_TYPE_SCREEN, &error) && !error.failed();
}

// The child of `obj` shown at (x, y) in screen pixels, or null. The toolkit's own answer is taken
// when it names a child that is showing; some toolkits answer with an invisible overlay (Swing's
// glass pane), so otherwise the showing children are tried in turn.
AtspiAccessible* childAt(AtspiAccessible* obj, int x, int y) {
  if (GObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(obj)); component) {
    GErrorSink error;
    AtspiAccessible* hit =
        atspi_component_get_accessible_at_point(component.get(), x, y, ATSPI_COORD_TYPE_SCREEN, &error);
    if (hit && !error.failed() && hit != obj && showsPoint(hit, x, y)) return hit;
    if (hit) g_object_unref(hit);
  }
  for (auto& child : childrenOf(obj))
    if (showsPoint(child.get(), x, y)) return child.release();
  return nullptr;
}

class AtspiElement;
AccessibilityElementRef wrap(AtspiAccessible* adopted);

std::optional<AccessibilityValue> elementValue(AtspiAccessible* adopted) {
  if (!adopted) return std::nullopt;
  return AccessibilityValue(wrap(adopted));
}

using Reader = std::function<std::optional<AccessibilityValue>(AtspiAccessible*)>;

std::optional<AccessibilityValue> text(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  return AccessibilityValue(std::move(*value));
}

const std::unordered_map<std::string_view, Reader>& kAttributes() {
  static const std::unordered_map<std::string_view, Reader> readers = {
      {"AXRole", [](AtspiAccessible* o) { return text(axRole(o)); }},
      {"AXSubrole", [](AtspiAccessible* o) { return text(axSubrole(o)); }},
      {"AXTitle",
       [](AtspiAccessible* o) {
         GErrorSink error;
         gchar* name = atspi_accessible_get_name(o, &error);
         return text(takeString(name, error.failed()));
       }},
      {"AXDescription",
       [](AtspiAccessible* o) {
         GErrorSink error;
         gchar* description = atspi_accessible_get_description(o, &error);
         return text(takeString(description, error.failed()));
       }},
      {"AXPlaceholderValue", [](AtspiAccessible* o) { return text(objectAttribute(o, "placeholder-text")); }},
      {"AXValue",
       [](AtspiAccessible* o) -> std::optional<AccessibilityValue> {
         if (GObjectPtr<AtspiText> textIface(atspi_accessible_get_text_iface(o)); textIface) {
           GErrorSink countError;
           int count = atspi_text_get_character_count(textIface.get(), &countError);
           if (countError.failed()) return std::nullopt;
           GErrorSink error;
           gchar* value = atspi_text_get_text(textIface.get(), 0, std::min(count, kMaxTextCharacters), &error);
           return text(takeString(value, error.failed()));
         }
         if (GObjectPtr<AtspiValue> valueIface(atspi_accessible_get_value_iface(o)); valueIface) {
           GErrorSink error;
           double value = atspi_value_get_current_value(valueIface.get(), &error);
           if (!error.failed()) return AccessibilityValue(value);
         }
         return std::nullopt;
       }},
      {"AXTitleUIElement",
       [](AtspiAccessible* o) -> std::optional<AccessibilityValue> {
         GErrorSink error;
         GArray* relations = atspi_accessible_get_relation_set(o, &error);
         if (!relations) return std::nullopt;
         AtspiAccessible* label = nullptr;
         for (guint i = 0; i < relations->len; ++i) {
           auto* relation = g_array_index(relations, AtspiRelation*, i);
           if (!label && atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY &&
               atspi_relation_get_n_targets(relation) > 0)
             label = atspi_relation_get_target(relation, 0);
           g_object_unref(relation);
         }
         g_array_free(relations, TRUE);
         return elementValue(label);
       }},
      {"AXChildren",
       [](AtspiAccessible* o) -> std::optional<AccessibilityValue> {
         std::vector<AccessibilityElementRef> list;
         for (auto& child : childrenOf(o)) {
           list.push_back(wrap(child.release()));
         }
         return AccessibilityValue(std::move(list));
       }},
      {"AXParent",
       [](AtspiAccessible* o) -> std::optional<AccessibilityValue> {
         GErrorSink error;
         AtspiAccessible* parent = atspi_accessible_get_parent(o, &error);
         if (parent && (error.failed() || roleOf(parent) == ATSPI_ROLE_DESKTOP_FRAME)) {
           g_object_unref(parent);
           return std::nullopt;
         }
         return elementValue(parent);
       }},
      {"AXFocusedWindow", [](AtspiAccessible* o) { return elementValue(activeWindowOf(o)); }},
      {"AXFocusedUIElement",
       [](AtspiAccessible* o) -> std::optional<AccessibilityValue> {
         GObjectPtr<AtspiAccessible> window(activeWindowOf(o));
         return elementValue(focusedIn(window ? window.get() : o));
       }},
      {"AXWindows",
       [](AtspiAccessible* o) -> std::optional<AccessibilityValue> {
         std::vector<AccessibilityElementRef> list;
         for (auto& child : childrenOf(o)) {
           auto role = roleOf(child.get());
           if (!role || !isWindowRole(*role)) continue;
           list.push_back(wrap(child.release()));
         }
         return AccessibilityValue(std::move(list));
       }},
      {"AXURL",
       [](AtspiAccessible* o) -> std::optional<AccessibilityValue> {
         GObjectPtr<AtspiDocument> document(atspi_accessible_get_document_iface(o));
         if (!document) return std::nullopt;
         for (const char* key : {"DocURL", "URI"}) {
           GErrorSink error;
           gchar* value = atspi_document_get_document_attribute_value(document.get(), const_cast<gchar*>(key), &error);
           auto url = takeString(value, error.failed());
           if (url && !url->empty()) return AccessibilityValue(*url);
         }
         return std::nullopt;
       }},
      {"AXFocused",
       [](AtspiAccessible* o) { return std::optional<AccessibilityValue>(hasState(o, ATSPI_STATE_FOCUSED)); }},
  };
  return readers;
}

class AtspiElement final : public AccessibilityElement {
 public:
  explicit AtspiElement(AtspiAccessible* adopted) : obj_(adopted) {
    const AtspiObject& object = adopted->parent;
    key_ = std::string(object.app && object.app->bus_name ? object.app->bus_name : "") + ":" +
           (object.path ? object.path : "");
  }
  ~AtspiElement() override {
    std::lock_guard lock(atspiLock());
    g_object_unref(obj_);
  }

  std::optional<AccessibilityValue> attribute(std::string_view name) const override {
    auto it = kAttributes().find(name);
    if (it == kAttributes().end()) return std::nullopt;
    std::lock_guard lock(atspiLock());
    drainEvents();
    return it->second(obj_);
  }
  bool isEqual(const AccessibilityElement& other) const override {
    auto* atspi = dynamic_cast<const AtspiElement*>(&other);
    return atspi && atspi->key_ == key_;
  }
  size_t hash() const override { return std::hash<std::string>{}(key_); }
  void setMessagingTimeout(double seconds) override {
    std::lock_guard lock(atspiLock());
    atspi_set_timeout(static_cast<int>(std::lround(seconds * 1000)), -1);
  }

 private:
  AtspiAccessible* obj_;
  std::string key_;  // bus name and object path: the element's identity
};

AccessibilityElementRef wrap(AtspiAccessible* adopted) { return std::make_shared<AtspiElement>(adopted); }

class AtspiAccessibility final : public Accessibility {
 public:
  bool isProcessTrusted() override {
    if (!bus_.address() || !bus_.isEnabled()) return false;
    return initialize();
  }
  bool isEnabled() override { return bus_.isEnabled(); }
  void setEnabled(bool enabled) override { bus_.setEnabled(enabled); }

  AccessibilityElementRef application(int32_t pid) override {
    if (!initialize()) return nullptr;
    std::lock_guard lock(atspiLock());
    drainEvents();
    AtspiAccessible* app = applicationLocked(pid);
    return app ? wrap(app) : nullptr;
  }

  AccessibilityElementRef elementAt(Point point, double timeoutSeconds) override {
    if (!initialize()) return nullptr;
    // Global points → X root pixels: the main display's top-left corner is the global origin.
    auto displays = DisplayList::current();
    if (displays.empty()) return nullptr;
    int x = static_cast<int>(std::lround(point.x + displays.front().rootBounds.x));
    int y = static_cast<int>(std::lround(point.y + displays.front().rootBounds.y));
    // The window manager knows which window is on top at the point, and its process.
    auto connection = X11Connection::connect();
    int32_t pid = connection ? x11_desktop::processAt(*connection, point) : 0;
    if (pid == 0) return nullptr;

    std::lock_guard lock(atspiLock());
    drainEvents();
    atspi_set_timeout(static_cast<int>(std::lround(timeoutSeconds * 1000)), -1);
    GObjectPtr<AtspiAccessible> app(applicationLocked(pid));
    if (!app) return nullptr;
    for (auto& window : childrenOf(app.get())) {
      if (!showsPoint(window.get(), x, y)) continue;
      AtspiAccessible* deepest = static_cast<AtspiAccessible*>(g_object_ref(window.get()));
      for (int depth = 0; depth < 64; ++depth) {
        AtspiAccessible* child = childAt(deepest, x, y);
        if (!child) break;
        g_object_unref(deepest);
        deepest = child;
      }
      return wrap(deepest);
    }
    return nullptr;
  }

 private:
  // libatspi starts once the accessibility bus is known to exist; it is never started blind.
  bool initialize() {
    std::lock_guard lock(atspiLock());
    if (initialized_) return true;
    if (!bus_.address()) return false;
    if (atspi_init() > 1) return false;  // 2: no accessibility bus
    atspi_set_main_context(atspiContext());
    atspi_set_timeout(250, -1);
    initialized_ = true;
    return true;
  }

  AtspiAccessible* applicationLocked(int32_t pid) {
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    for (auto& app : childrenOf(desktop.get())) {
      GErrorSink error;
      if (static_cast<int32_t>(atspi_accessible_get_process_id(app.get(), &error)) != pid || error.failed()) continue;
      return app.release();
    }
    return nullptr;
  }

  A11yBus bus_;
  bool initialized_ = false;
};

}  // namespace

Accessibility& Accessibility::shared() {
  static AtspiAccessibility accessibility;
  return accessibility;
}

}  // namespace platform
