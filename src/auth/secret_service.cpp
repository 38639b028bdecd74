#include "auth/secret_service.hpp"

// The collection-by-path call lives in libsecret's "unstable" header, which has
// kept its shape since 2012; secret-tool relies on it too.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "support/shared_library.hpp"

namespace orvanta::auth {

namespace {

constexpr const char* serviceName = ServiceName;
constexpr const char* accountName = AccountName;
constexpr std::string_view loginCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* contentType = "text/plain; charset=utf8";

/// The libsecret and GLib entry points this file calls: `X(field, symbol)`.
#define ORVANTA_SECRET_FNS(X)                                                 \
    X(objectUnref, g_object_unref)                                            \
    X(hashTableNew, g_hash_table_new)                                         \
    X(hashTableInsert, g_hash_table_insert)                                   \
    X(hashTableUnref, g_hash_table_unref)                                     \
    X(strHash, g_str_hash)                                                    \
    X(strEqual, g_str_equal)                                                  \
    X(listFreeFull, g_list_free_full)                                         \
    X(variantUnref, g_variant_unref)                                          \
    X(variantIsOfType, g_variant_is_of_type)                                  \
    X(variantIterInit, g_variant_iter_init)                                   \
    X(variantIterNext, g_variant_iter_next)                                   \
    X(errorFree, g_error_free)                                                \
    X(cancellableNew, g_cancellable_new)                                      \
    X(cancellableCancel, g_cancellable_cancel)                                \
    X(mainContextIteration, g_main_context_iteration)                         \
    X(busGetSync, g_bus_get_sync)                                             \
    X(connectionSetExitOnClose, g_dbus_connection_set_exit_on_close)          \
    X(proxyGetCachedProperty, g_dbus_proxy_get_cached_property)               \
    X(serviceGetType, secret_service_get_type)                                \
    X(serviceOpenSync, secret_service_open_sync)                              \
    X(serviceUnlockSync, secret_service_unlock_sync)                          \
    X(collectionNewForDbusPathSync, secret_collection_new_for_dbus_path_sync) \
    X(collectionForAliasSync, secret_collection_for_alias_sync)               \
    X(collectionGetLocked, secret_collection_get_locked)                      \
    X(collectionSearchSync, secret_collection_search_sync)                    \
    X(itemCreateSync, secret_item_create_sync)                                \
    X(itemDeleteSync, secret_item_delete_sync)                                \
    X(itemGetSecret, secret_item_get_secret)                                  \
    X(valueNew, secret_value_new)                                             \
    X(valueGet, secret_value_get)                                             \
    X(valueUnref, secret_value_unref)

/// The libsecret and GLib entry points, resolved when libsecret is loaded.
struct SecretFns {
    ORVANTA_SECRET_FNS(ORVANTA_DL_FIELD)
};

support::Result<SecretFns> loadSecret(const char* soname) {
    auto library = support::SharedLibrary::Open(soname, "libsecret");
    if (!library) return support::Fail(library.error());
    SecretFns fns;
    support::SharedLibrary::Binder bind(*library);
    ORVANTA_SECRET_FNS(ORVANTA_DL_BIND)
    if (!bind.Result()) return support::Fail(bind.Result().error());
    return fns;
}

/// libsecret, loaded on the first call, once for the whole process.
const support::Result<SecretFns>& loadedSecret() {
    static const support::Result<SecretFns> loaded = loadSecret("libsecret-1.so.0");
    return loaded;
}

/// The loaded entry points. Only code that runs after loadedSecret() succeeded
/// calls it: every operation checks that first.
const SecretFns& lib() {
    return *loadedSecret();
}

struct ObjectUnref {
    void operator()(gpointer p) const { lib().objectUnref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashUnref {
    void operator()(GHashTable* t) const { lib().hashTableUnref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { lib().valueUnref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { lib().listFreeFull(l, lib().objectUnref); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { lib().variantUnref(v); }
};

/// Takes ownership of a GError filled in by a GLib call.
class GErrorSlot {
public:
    GError** out() { return &error_; }
    ~GErrorSlot() {
        if (error_ != nullptr) lib().errorFree(error_);
    }
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;

    support::Error take(std::string_view what) {
        std::string message = fmt::format("serviço de segredos: {}", what);
        if (error_ != nullptr) {
            message += fmt::format(": {}", error_->message);
            lib().errorFree(error_);
            error_ = nullptr;
        }
        return support::Error(std::move(message));
    }

private:
    GError* error_ = nullptr;
};

/// Cancels the calls of one operation when its deadline passes. GLib's sync calls
/// wait on their own private loop, so the clock has to run on a thread of its own;
/// g_cancellable_cancel is safe to call from there.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit)
        : cancellable_(lib().cancellableNew()), deadline_(Clock::now() + limit), thread_([this] { run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void rearm(std::chrono::milliseconds limit) {
        std::lock_guard lock(mutex_);
        deadline_ = Clock::now() + limit;
        wake_.notify_all();
    }
    GCancellable* cancellable() const { return cancellable_.get(); }

private:
    using Clock = std::chrono::steady_clock;
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (Clock::now() >= deadline_) {
                lib().cancellableCancel(cancellable_.get());
                return;
            }
            wake_.wait_until(lock, deadline_);
        }
    }

    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Clock::time_point deadline_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything it reads is built
};

// GIO would try to start a bus itself (dbus-launch, X11 autolaunch) when it has no
// address; a command-line tool must never leave such a daemon behind.
const char* sessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return nullptr;
    if (std::string_view(address).find("autolaunch:") != std::string_view::npos) return nullptr;
    return address;
}

const support::Error noSessionBus("serviço de segredos: sem barramento de sessão");

/// Without libsecret the service is as unreachable as without a bus.
support::Error unreachable(const support::Error& why) {
    return support::Wrap("serviço de segredos: ", why);
}

std::unique_ptr<GHashTable, HashUnref> entryAttributes() {
    std::unique_ptr<GHashTable, HashUnref> attributes(lib().hashTableNew(lib().strHash, lib().strEqual));
    // The table only borrows the keys and values, which are string literals.
    lib().hashTableInsert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(serviceName));
    lib().hashTableInsert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(accountName));
    return attributes;
}

/// One operation's view of the service: connection, chosen collection, deadline.
class Session {
public:
    explicit Session(SecretServiceLimits limits) : limits_(limits), watchdog_(limits.call) {}

    ~Session() {
        collection_.reset();
        service_.reset();
        // GDBus drops its last hold on the connection from idle callbacks of the
        // default main context, which nothing else iterates in this program. Run
        // them, so a closed connection is not handed out again by g_bus_get.
        while (lib().mainContextIteration(nullptr, FALSE)) {
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Connects and picks the collection. The caller has checked that a session
    /// bus is configured, so GIO never has to find (or start) one by itself.
    support::Result<void> open() {
        GErrorSlot error;
        GObjectPtr<GDBusConnection> bus(lib().busGetSync(G_BUS_TYPE_SESSION, cancellable(), error.out()));
        if (!bus) return support::Fail(error.take("sem barramento de sessão"));
        // GIO ends the whole process when the shared bus connection drops; a
        // keyring daemon that goes away must only make the store fall back.
        lib().connectionSetExitOnClose(bus.get(), FALSE);

        // libsecret opens the transfer session when a secret first moves, and takes
        // an encrypted one whenever the service offers it.
        service_.reset(lib().serviceOpenSync(lib().serviceGetType(), nullptr, SECRET_SERVICE_NONE,
                                             cancellable(), error.out()));
        if (!service_) return support::Fail(error.take("serviço indisponível"));
        return chooseCollection();
    }

    SecretService* service() const { return service_.get(); }
    SecretCollection* collection() const { return collection_.get(); }
    GCancellable* cancellable() const { return watchdog_.cancellable(); }

private:
    bool listsLoginCollection() const {
        std::unique_ptr<GVariant, VariantUnref> paths(
            lib().proxyGetCachedProperty(&service_->parent, "Collections"));
        if (!paths || !lib().variantIsOfType(paths.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) return false;
        GVariantIter iter;
        lib().variantIterInit(&iter, paths.get());
        const gchar* path = nullptr;
        while (lib().variantIterNext(&iter, "&o", &path)) {
            if (loginCollection == path) return true;
        }
        return false;
    }

    support::Result<void> chooseCollection() {
        GErrorSlot error;
        if (listsLoginCollection()) {
            collection_.reset(lib().collectionNewForDbusPathSync(
                service_.get(), loginCollection.data(), SECRET_COLLECTION_NONE, cancellable(), error.out()));
        } else {
            collection_.reset(lib().collectionForAliasSync(service_.get(), "default", SECRET_COLLECTION_NONE,
                                                           cancellable(), error.out()));
        }
        if (!collection_) return support::Fail(error.take("nenhuma coleção disponível"));
        if (!lib().collectionGetLocked(collection_.get())) return {};

        // Unlocking may ask the user for the keyring's password: give it longer.
        watchdog_.rearm(limits_.unlock);
        GList objects{};
        objects.data = collection_.get();
        GList* unlocked = nullptr;
        const gint count =
            lib().serviceUnlockSync(service_.get(), &objects, cancellable(), &unlocked, error.out());
        ItemListFree{}(unlocked);
        watchdog_.rearm(limits_.call);
        if (count < 1) return support::Fail(error.take("coleção bloqueada"));
        return {};
    }

    SecretServiceLimits limits_;
    Watchdog watchdog_;
    GObjectPtr<SecretService> service_;
    GObjectPtr<SecretCollection> collection_;
};

/// The Secret Service back end. Entries are addressed by the two attributes alone,
/// with no schema name, so entries other programs write with the same two
/// attributes are found, and ours look the same to them.
class LibsecretBackend final : public SecretBackend {
public:
    explicit LibsecretBackend(SecretServiceLimits limits) : limits_(limits) {}

    support::Result<void> Store(const std::string& secret) override {
        // Without a bus there is nothing to wait for: no thread, no GLib.
        if (sessionBusAddress() == nullptr) return support::Fail(noSessionBus);
        if (const auto& loaded = loadedSecret(); !loaded) return support::Fail(unreachable(loaded.error()));
        Session session(limits_);
        if (auto r = session.open(); !r) return r;
        auto attributes = entryAttributes();
        std::unique_ptr<SecretValue, ValueUnref> value(
            lib().valueNew(secret.data(), static_cast<gssize>(secret.size()), contentType));
        const std::string label = fmt::format("Password for '{}' on '{}'", accountName, serviceName);
        GErrorSlot error;
        GObjectPtr<SecretItem> item(
            lib().itemCreateSync(session.collection(), nullptr, attributes.get(), label.c_str(), value.get(),
                                 SECRET_ITEM_CREATE_REPLACE, session.cancellable(), error.out()));
        if (!item) return support::Fail(error.take("o token não foi aceito"));
        return {};
    }

    support::Result<std::string> Load() override {
        // Without a bus there is nothing to wait for: no thread, no GLib.
        if (sessionBusAddress() == nullptr) return support::Fail(noSessionBus);
        if (const auto& loaded = loadedSecret(); !loaded) return support::Fail(unreachable(loaded.error()));
        Session session(limits_);
        if (auto r = session.open(); !r) return support::Fail(r.error());
        auto attributes = entryAttributes();
        GErrorSlot error;
        std::unique_ptr<GList, ItemListFree> items(lib().collectionSearchSync(
            session.collection(), nullptr, attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            session.cancellable(), error.out()));
        if (!items) return support::Fail(error.take("nenhuma entrada"));
        std::unique_ptr<SecretValue, ValueUnref> value(
            lib().itemGetSecret(static_cast<SecretItem*>(items->data)));
        if (!value) return support::Fail("serviço de segredos: entrada sem segredo");
        gsize length = 0;
        const gchar* bytes = lib().valueGet(value.get(), &length);
        return std::string(bytes, length);
    }

    support::Result<void> Erase() override {
        // Without a bus there is nothing to wait for: no thread, no GLib.
        if (sessionBusAddress() == nullptr) return support::Fail(noSessionBus);
        if (const auto& loaded = loadedSecret(); !loaded) return support::Fail(unreachable(loaded.error()));
        Session session(limits_);
        if (auto r = session.open(); !r) return r;
        auto attributes = entryAttributes();
        GErrorSlot error;
        // Every matching entry goes: one left behind would be read back as the token.
        std::unique_ptr<GList, ItemListFree> items(
            lib().collectionSearchSync(session.collection(), nullptr, attributes.get(), SECRET_SEARCH_ALL,
                                       session.cancellable(), error.out()));
        if (!items) return support::Fail(error.take("nenhuma entrada"));
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            if (!lib().itemDeleteSync(static_cast<SecretItem*>(node->data), session.cancellable(),
                                      error.out())) {
                return support::Fail(error.take("a entrada não foi removida"));
            }
        }
        return {};
    }

private:
    SecretServiceLimits limits_;
};

}  // namespace

std::unique_ptr<SecretBackend> NewSecretService(SecretServiceLimits limits) {
    return std::make_unique<LibsecretBackend>(limits);
}

}  // namespace orvanta::auth
