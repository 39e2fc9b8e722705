#pragma once
// Direct libsecret access for tests that run inside with_keyring.sh: plays the other client that wrote an
// entry, looks at what the store really holds, and locks the keyring.
#include <libsecret/secret.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keyring_probe {

using Attributes = std::map<std::string, std::string>;

struct Item {
  Attributes attributes;
  std::vector<std::uint8_t> secret;
};

inline SecretService* service() {
  static SecretService* shared = [] {
    GError* error = nullptr;
    SecretService* s = secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
        &error);
    if (!s) g_error("no secret service: %s", error->message);
    return s;
  }();
  return shared;
}

inline GHashTable* to_table(const Attributes& attributes) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [name, value] : attributes)
    g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  return table;
}

// Every item in the keyring whose attributes include `attributes`, secrets loaded.
inline std::vector<Item> find(const Attributes& attributes) {
  GHashTable* table = to_table(attributes);
  GError* error = nullptr;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GList* found = secret_service_search_sync(service(), nullptr, table, flags, nullptr, &error);
  g_hash_table_unref(table);
  if (error) g_error("search failed: %s", error->message);
  std::vector<Item> items;
  for (GList* l = found; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    Item out;
    GHashTable* attrs = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, attrs);
    while (g_hash_table_iter_next(&it, &key, &value))
      out.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    g_hash_table_unref(attrs);
    if (SecretValue* secret = secret_item_get_secret(item)) {
      gsize size = 0;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(secret, &size));
      out.secret.assign(bytes, bytes + size);
      secret_value_unref(secret);
    }
    items.push_back(std::move(out));
  }
  g_list_free_full(found, g_object_unref);
  return items;
}

// Writes an item into the default collection the way another client would, without this program's schema.
inline void write_foreign(const Attributes& attributes, const std::vector<std::uint8_t>& secret) {
  GHashTable* table = to_table(attributes);
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  secret_service_store_sync(service(), nullptr, table, SECRET_COLLECTION_DEFAULT, "written by another client", value,
                            nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(table);
  if (error) g_error("store failed: %s", error->message);
}

// Locks every collection; the unlock prompt that follows cannot open without a desktop.
inline void lock_all() {
  GList* collections = secret_service_get_collections(service());
  GError* error = nullptr;
  secret_service_lock_sync(service(), collections, nullptr, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  if (error) g_error("lock failed: %s", error->message);
}

}  // namespace keyring_probe
