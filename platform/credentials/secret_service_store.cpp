// The Linux store: one Secret Service item per entry, in the default collection.
#ifndef _WIN32

#include <libsecret/secret.h>

#include <memory>

#include "platform/credentials/store.hpp"

namespace platform::credentials {
namespace {

// Matching goes by attributes only, so an item that another client wrote with the same service and target is
// the same entry.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "platform.credentials.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

constexpr const char* kContentType = "application/octet-stream";

struct Unref {
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
  void operator()(SecretService* p) const { g_object_unref(p); }
  void operator()(SecretValue* p) const { secret_value_unref(p); }
  void operator()(GError* p) const { g_error_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// The attributes that find an entry; writing adds the user name.
Owned<GHashTable> lookup_attributes(const Entry& entry) {
  Owned<GHashTable> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("target"), const_cast<char*>(entry.target_name.c_str()));
  return attributes;
}

StoreError to_store_error(const GError* error) {
  bool no_access = false;
  if (error->domain == SECRET_ERROR) {
    no_access = error->code == SECRET_ERROR_IS_LOCKED;
  } else if (error->domain == G_DBUS_ERROR) {
    // The service is not running, cannot be started, or went away.
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY: no_access = true; break;
      default: break;
    }
  } else if (error->domain == G_IO_ERROR) {
    // A dismissed unlock prompt, or a bus that cannot be reached.
    no_access = error->code == G_IO_ERROR_CANCELLED || error->code == G_IO_ERROR_CLOSED ||
                error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED;
  }
  return {no_access ? StoreFault::no_access : StoreFault::failure, std::string(error->message)};
}

class SecretServiceStore final : public CredentialStore {
 public:
  StoreResult<void> write(const Entry& entry, std::span<const std::uint8_t> blob) override {
    // libsecret copies the bytes into its own memory, which it clears when the value goes.
    static const char kNoBytes = 0;
    const char* bytes = blob.empty() ? &kNoBytes : reinterpret_cast<const char*>(blob.data());
    Owned<SecretValue> value(secret_value_new(bytes, static_cast<gssize>(blob.size()), kContentType));

    auto items = find(entry);
    if (!items && items.error().fault != StoreFault::not_found) return std::unexpected(std::move(items.error()));
    GError* error = nullptr;
    if (items) {
      // An item that another client wrote under the same target may carry other attributes, which the
      // service's own replace would not match: overwrite the item that reads find, and drop its duplicates.
      auto* first = static_cast<SecretItem*>(items->get()->data);
      if (!secret_item_set_secret_sync(first, value.get(), nullptr, &error)) return std::unexpected(fault(error));
      for (GList* item = items->get()->next; item; item = item->next) {
        if (!secret_item_delete_sync(static_cast<SecretItem*>(item->data), nullptr, &error)) g_clear_error(&error);
      }
      return {};
    }
    auto service = connect();
    if (!service) return std::unexpected(std::move(service.error()));
    auto attributes = lookup_attributes(entry);
    g_hash_table_insert(attributes.get(), const_cast<char*>("user"), const_cast<char*>(entry.user_name.c_str()));
    if (!secret_service_store_sync(service->get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   entry.target_name.c_str(), value.get(), nullptr, &error))
      return std::unexpected(fault(error));
    return {};
  }

  StoreResult<SecretBytes> read(const Entry& entry) override {
    auto items = find(entry);
    if (!items) return std::unexpected(std::move(items.error()));
    // The first item: duplicates only arise from other clients. The locked flag that libsecret caches can be
    // stale, so the service's own answer to loading decides.
    auto* item = static_cast<SecretItem*>(items->get()->data);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) return std::unexpected(fault(error));
    Owned<SecretValue> value(secret_item_get_secret(item));
    if (!value) return std::unexpected(StoreError{StoreFault::no_access, std::string("the item is locked")});
    gsize size = 0;
    const gchar* bytes = secret_value_get(value.get(), &size);
    return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes), size));
  }

  StoreResult<void> remove(const Entry& entry) override {
    auto items = find(entry);
    if (!items) return std::unexpected(std::move(items.error()));
    for (GList* item = items->get(); item; item = item->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(item->data), nullptr, &error))
        return std::unexpected(fault(error));
    }
    return {};
  }

 private:
  struct FreeItems {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
  };
  using Items = std::unique_ptr<GList, FreeItems>;

  // Every item of the entry, unlocked where the service can unlock it; not_found when there is none. A locked
  // service asks for its password through its own prompt; without a desktop that prompt fails at once.
  static StoreResult<Items> find(const Entry& entry) {
    auto service = connect();
    if (!service) return std::unexpected(std::move(service.error()));
    GError* error = nullptr;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    Items items(
        secret_service_search_sync(service->get(), schema(), lookup_attributes(entry).get(), flags, nullptr, &error));
    if (error) return std::unexpected(fault(error));
    if (!items) return std::unexpected(StoreError{StoreFault::not_found, std::string("no matching item")});
    return items;
  }

  // Takes the error that a failed call set; a call may also fail without one.
  static StoreError fault(GError* error) {
    if (!error) return {StoreFault::failure, std::string("the secret service refused the call")};
    Owned<GError> owned(error);
    return to_store_error(owned.get());
  }

  // libsecret keeps one shared connection per process; this takes a reference to it.
  static StoreResult<Owned<SecretService>> connect() {
    GError* error = nullptr;
    Owned<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) {
      // Whatever keeps us from the service means it cannot be reached.
      StoreError store_error = fault(error);
      store_error.fault = StoreFault::no_access;
      return std::unexpected(std::move(store_error));
    }
    return service;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace platform::credentials

#endif
