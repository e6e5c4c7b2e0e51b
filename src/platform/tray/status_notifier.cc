/*
 * Shows an application status icon by serving two D-Bus objects, the icon and its menu, on a
 * session bus connection and announcing them to the desktop's watcher. Hosts then pull the state:
 * the setters change spec_, emit a signal, and the host reads the new values back through
 * on_get_property or on_method. Clicks travel the other way, from on_method to the callbacks in
 * spec_.events. Startup must export the objects, own the bus name and register with the watcher in
 * that order. The state has no lock, so setters belong on the thread that runs the given context.
 * One process-wide slot sits behind the free functions.
 */
#include "platform/tray/status_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/session/bus_connection.h"

namespace vurn::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Serves as bus name and as interface name in the registration call, and is also the name watched
// for restarts.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The one message for all failures in start(), whichever step failed; GLib's own error text is
// dropped.
constexpr std::string_view kUnavailable = "Native status icon unavailable";

// The order of the two interfaces matters: export_and_register picks them by index, 0 for the item
// and 1 for the menu. GLib checks incoming calls against these signatures before it calls
// on_method, so the format strings there must change together with this text.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow"><arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

// A menu line under its dbusmenu id; the root is id 0.
struct Node {
  // Null for the root only. Otherwise it points into spec_.menu, so it dangles as soon as that
  // menu is replaced and is valid again only after index_menu.
  const TrayMenuItem* item = nullptr;
  // Ids of the direct children, in display order.
  std::vector<int> children;
};

// Its address is handed to GLib as user data and nodes_ points into its own spec_, so an instance
// must stay where it was built; it is held by unique_ptr for that reason.
class StatusNotifier final : public TrayIcon {
 public:
  StatusNotifier(GMainContext* context, TrayIconSpec spec)
      : context_(context), spec_(std::move(spec)), bus_name_("org.kde.StatusNotifierItem-" +
                                                             std::to_string(::getpid()) + "-1") {
    // Runs in the body, once spec_ holds the menu, because the nodes keep pointers to the items in
    // their final place.
    index_menu();
  }

  // Undoes whatever part of start() was reached, so it also cleans up after a failed start. The
  // watch and the objects go first since their callbacks carry this pointer. Closing the
  // connection makes the bus release bus_name_, which is why no ReleaseName call is needed.
  ~StatusNotifier() override {
    if (connection_ == nullptr) return;
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    for (guint id : objects_) g_dbus_connection_unregister_object(connection_, id);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
  }

  // To be called once, before the icon is of use. On failure the object holds a partial setup that
  // the destructor releases.
  Result<void> start() {
    connection_ = open_bus_connection(G_BUS_TYPE_SESSION);
    if (connection_ == nullptr) return unavailable(nullptr);
    GError* error = nullptr;
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (info_ == nullptr) return unavailable(error);

    // Calls and name events are delivered to the context that is the
    // thread default when they are set up.
    g_main_context_push_thread_default(context_);
    // The result is kept in a variable so that the pop below runs on failure too; an unbalanced
    // push would leave context_ as this thread's default.
    auto started = export_and_register();
    g_main_context_pop_thread_default(context_);
    return started;
  }

  // Replacing spec_.menu invalidates the pointers in nodes_, so the index is rebuilt before
  // anything else can use it. The signal names parent 0, which tells hosts to fetch the layout
  // again from the root. After the first call the revision is 2.
  Result<void> set_menu(const TrayMenu& menu) override {
    spec_.menu = menu;
    index_menu();
    revision_ += 1;
    emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
    return {};
  }

  Result<void> set_image(const TrayImage& image) override {
    // The sign checks come first, so a negative size never reaches the cast to an unsigned type.
    // The buffer must hold exactly four bytes per pixel: a 22 by 22 image needs 1936 bytes. A
    // rejected image leaves the old one in place and sends no signal.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
      return fail("Invalid tray image geometry");
    }
    spec_.image = image;
    emit(kItemPath, kItemInterface, "NewIcon", nullptr);
    return {};
  }

  Result<void> set_tooltip(const std::string& tooltip) override {
    // An unchanged text sends no signal, which spares hosts a needless read of the property.
    if (tooltip == spec_.tooltip) return {};
    spec_.tooltip = tooltip;
    emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
    return {};
  }

 private:
  // Takes ownership of the error and frees it; null is allowed for failures that have none.
  static Result<void> unavailable(GError* error) {
    if (error != nullptr) g_error_free(error);
    return fail(std::string(kUnavailable));
  }

  // Blocks the caller during the bus calls, each limited to 2000 ms. The objects come first so
  // that a host that hears of the name finds something to query.
  Result<void> export_and_register() {
    // There is no setter, as the introspection data declares every property read-only.
    static const GDBusInterfaceVTable vtable = {&on_method, &on_get_property, nullptr, {}};
    GError* error = nullptr;
    for (const auto& [path, interface] : {std::pair{kItemPath, 0}, std::pair{kMenuPath, 1}}) {
      const guint id = g_dbus_connection_register_object(connection_, path, info_->interfaces[interface], &vtable,
                                                          this, nullptr, &error);
      if (id == 0) return unavailable(error);
      // Stored at once, so that if the second registration fails the destructor still removes the
      // first.
      objects_.push_back(id);
    }
    // In the D-Bus protocol flag 4 means "do not queue" and reply 1 means this connection is now
    // the primary owner. Waiting in line for the name would be no use, so any other reply counts
    // as failure. The name ends in a fixed "-1", so a second notifier in the same process fails
    // here while the first holds it.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", bus_name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply == nullptr) return unavailable(error);
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    if (outcome != 1) return fail(std::string(kUnavailable));
    if (!register_with_watcher()) return fail(std::string(kUnavailable));
    // GLib also reports a name that already has an owner, so the callback fires soon after this
    // call for the watcher just used; owner_ keeps that from registering twice. No vanished
    // handler is needed, because a restarted watcher shows up with a different unique name.
    watch_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &on_watcher_appeared, nullptr, this, nullptr);
    return {};
  }

  // Used at startup and again when the watcher changes hands. With auto-start off, a desktop
  // without a watcher gives an error here instead of having the bus launch one. owner_ is updated
  // only on success.
  bool register_with_watcher() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, kWatcherName, kWatcherPath, kWatcherName,
                                                  "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (reply == nullptr) {
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    owner_ = watcher_owner();
    return true;
  }

  // The unique connection name behind the watcher's well-known name, or empty when the lookup
  // fails. An empty result matches no real owner, so the next appearance registers the item again.
  std::string watcher_owner() {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return {};
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    // The "&s" format lends a pointer into the reply, so the text is copied before the reply is
    // released.
    std::string owner = name;
    g_variant_unref(reply);
    return owner;
  }

  // A new watcher (a restarted panel) learns of the item again.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    auto* notifier = static_cast<StatusNotifier*>(self);
    // If owner_ is ":1.40" and a restarted panel appears as ":1.77", the item is registered and
    // owner_ moves on. A failure is ignored and leaves owner_ as it was.
    if (owner != nullptr && notifier->owner_ != owner) (void)notifier->register_with_watcher();
  }

  // The null destination broadcasts to all listeners. A failed emission is not reported, so the
  // setters succeed regardless.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    if (connection_ == nullptr) return;
    g_dbus_connection_emit_signal(connection_, nullptr, path, interface, signal, parameters, nullptr);
  }

  // Numbers the items depth first from 1. For a menu A, B with children C and D, then E, the ids
  // are A=1, B=2, C=3, D=4, E=5, and the root's children are 1, 2, 5. Ids start over at each
  // rebuild, so one id may mean another item after set_menu; clients match them to a layout by its
  // revision.
  void index_menu() {
    nodes_.clear();
    nodes_[0] = Node{};
    int next = 1;
    auto add = [&](auto& self, const TrayMenu& items, int parent) -> void {
      for (const TrayMenuItem& item : items) {
        const int id = next++;
        nodes_[id] = Node{&item, {}};
        nodes_[parent].children.push_back(id);
        self(self, item.children, id);
      }
    };
    add(add, spec_.menu, 0);
  }

  // The id must exist, as at() throws otherwise; the callers check first. Only values that differ
  // from the dbusmenu defaults are sent, so "enabled" appears just when it is false and an
  // ordinary item has no "type". The result is a floating reference.
  GVariant* properties_of(int id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    const Node& node = nodes_.at(id);
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (node.item->separator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(node.item->label.c_str()));
      if (!node.item->enabled) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(FALSE));
      if (!node.children.empty()) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      }
    }
    return g_variant_builder_end(&props);
  }

  // A depth of 0 gives the node without children, 1 adds its direct children, and a negative value
  // means no limit and is passed down as -1. With the menu A, B(C, D), E, a call for id 0 and
  // depth 1 lists A, B and E, with B's child list empty.
  GVariant* layout_of(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
      for (int child : nodes_.at(id).children) {
        g_variant_builder_add(&children, "v", layout_of(child, depth < 0 ? -1 : depth - 1));
      }
    }
    return g_variant_new("(i@a{sv}av)", id, properties_of(id), &children);
  }

  // Reorders each pixel from RGBA to the ARGB byte order that the protocol wants: 10, 20, 30, 255
  // becomes 255, 10, 20, 30. The list holds a single size and leaves scaling to the host.
  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    const TrayImage& image = spec_.image;
    std::vector<std::uint8_t> argb(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      argb[i] = image.rgba[i + 3];
      argb[i + 1] = image.rgba[i];
      argb[i + 2] = image.rgba[i + 1];
      argb[i + 3] = image.rgba[i + 2];
    }
    // GLib copies the bytes here, so the local vector may go out of scope.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", image.width, image.height, bytes);
    return g_variant_builder_end(&list);
  }

  // Drops unknown ids, the root and events other than "clicked", such as "hovered", without an
  // error: the reply has already gone out by then.
  void clicked(int id, const char* event) {
    auto found = nodes_.find(id);
    if (found == nodes_.end() || found->second.item == nullptr || std::string_view(event) != "clicked") return;
    // A copy: the handler may replace the menu.
    const std::string item_id = found->second.item->id;
    if (spec_.events.menu_clicked) spec_.events.menu_clicked(item_id);
  }

  // Serves both objects; the interface name tells them apart. GLib takes the returned value, and a
  // null return must come with the error set.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                   const gchar* name, GError** error, gpointer self) {
    const auto* n = static_cast<const StatusNotifier*>(self);
    const std::string_view property = name;
    if (std::string_view(interface) == kMenuInterface) {
      if (property == "Version") return g_variant_new_uint32(3);
      if (property == "TextDirection") return g_variant_new_string("ltr");
      if (property == "Status") return g_variant_new_string("normal");
      if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    } else {
      if (property == "Category") return g_variant_new_string("ApplicationStatus");
      if (property == "Id") return g_variant_new_string(n->spec_.id.c_str());
      if (property == "Title") return g_variant_new_string("VURN");
      if (property == "Status") return g_variant_new_string("Active");
      if (property == "WindowId") return g_variant_new_int32(0);
      if (property == "IconName") return g_variant_new_string("");
      if (property == "IconPixmap") return n->pixmaps();
      if (property == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             n->spec_.tooltip.c_str(), "");
      }
      // Tells hosts that a primary click should call Activate and not open the menu.
      if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
      if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property");
    return nullptr;
  }

  // Handles the methods of both objects by name alone, which works because the two interfaces
  // share no method name. Each path must answer the invocation exactly once, as the answer
  // consumes it.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* n = static_cast<StatusNotifier*>(self);
    const std::string_view name = method;
    if (name == "Activate") {
      // The reply goes out before the callback runs, so a slow handler does not keep the panel
      // waiting. The click position is not used.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (n->spec_.events.activated) n->spec_.events.activated();
      return;
    }
    // Acknowledged without effect, so hosts that send them get no error.
    if (name == "SecondaryActivate" || name == "ContextMenu" || name == "Scroll") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (name == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = -1;
      // The null skips the list of wanted property names; the reply carries all that properties_of
      // gives.
      g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
      // Needed because layout_of looks the id up with at(), and a client may still ask for an id
      // from an older, longer menu.
      if (!n->nodes_.contains(parent)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "Unknown menu item");
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", n->revision_, n->layout_of(parent, depth)));
      return;
    }
    if (name == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Unknown ids are left out of the reply and do not fail the whole call.
        if (n->nodes_.contains(id)) g_variant_builder_add(&out, "(i@a{sv})", id, n->properties_of(id));
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
      return;
    }
    if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      GVariant* value = n->nodes_.contains(id) ? g_variant_lookup_value(n->properties_of(id), property, nullptr)
                                               : nullptr;
      // An unknown id and a property that properties_of left out end in the same error.
      if (value == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "Unknown menu property");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      // The lookup returned a reference of its own, and the reply holds another, so this one is
      // given back.
      g_variant_unref(value);
      return;
    }
    if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      // Copied before the reply, since the event text is borrowed from the parameters and the
      // reply gives up the invocation that holds them.
      const std::string kind = event;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      n->clicked(id, kind.c_str());
      return;
    }
    if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      // All events are collected before the first handler runs, so the message data is released
      // and the reply sent by then. Clicks are then delivered in the order they came.
      std::vector<std::pair<int, std::string>> clicks;
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 stamp = 0;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &stamp)) {
        clicks.emplace_back(id, event);
        // Each step of the loop hands out a new reference to the event data, which is not used but
        // must be released.
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      for (const auto& [click_id, kind] : clicks) n->clicked(click_id, kind.c_str());
      return;
    }
    if (name == "AboutToShow") {
      // No refresh is needed on opening, because set_menu announces each change when it happens.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      return;
    }
    if (name == "AboutToShowGroup") {
      GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      GVariant* none2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", none, none2));
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "Unknown method");
  }

  GMainContext* context_;
  TrayIconSpec spec_;
  const std::string bus_name_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  // Registration ids, kept for the destructor.
  std::vector<guint> objects_;
  // 0 while no watch is set up, as when start() failed early.
  guint watch_ = 0;
  // Unique name of the watcher that last accepted the item; compared in on_watcher_appeared.
  std::string owner_;
  // Sent with each layout and raised by set_menu, so hosts can tell a stale layout from the
  // current one.
  guint32 revision_ = 1;
  std::map<int, Node> nodes_;
};

// Built on first use and empty until create_tray fills it.
std::unique_ptr<TraySlot>& process_slot() {
  static std::unique_ptr<TraySlot> slot;
  return slot;
}

}  // namespace

// When start() fails, the notifier is destroyed on return, and its destructor takes back the
// objects and the connection.
Result<std::unique_ptr<TrayIcon>> create_status_notifier(GMainContext* context, TrayIconSpec spec) {
  auto notifier = std::make_unique<StatusNotifier>(context, std::move(spec));
  if (auto started = notifier->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<TrayIcon>(std::move(notifier));
}

// The slot is made once and its factory keeps the context of the first call; a context passed
// later has no effect while the slot exists.
Result<void> create_tray(GMainContext* context, const std::string& language, bool isolated, ShellCommandSink sink) {
  auto& slot = process_slot();
  if (!slot) {
    slot = std::make_unique<TraySlot>(
        [context](TrayIconSpec spec) { return create_status_notifier(context, std::move(spec)); });
  }
  return slot->create_tray(language, isolated, std::move(sink));
}

// Fails until create_tray has been called at least once, whatever that call returned.
Result<void> update_tray(const TrayStatus& status) {
  auto& slot = process_slot();
  if (!slot) return fail("Status icon is not ready");
  return slot->update_tray(status);
}

// Does nothing if no slot was made. The slot itself stays, so a later create_tray reuses it
// together with its factory.
void shell_teardown() {
  if (auto& slot = process_slot()) slot->clear();
}

}  // namespace vurn::platform
