// The Secret Service client over libsecret: items found by service and account attributes.
#include "framework/secret/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "framework/base/owned.h"

namespace fw {
namespace {

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

using ServicePtr = Owned<SecretService, g_object_unref>;
using ErrorPtr = Owned<GError, g_error_free>;
using AttrsPtr = Owned<GHashTable, g_hash_table_unref>;
using ItemList = Owned<GList, free_items>;
using ValuePtr = Owned<SecretValue, secret_value_unref>;

SecretError to_error(GError* raw, const char* fallback) {
  ErrorPtr error(raw);
  return SecretError{error && error->message ? error->message : fallback};
}

// Without the encrypted session: a search needs none, and negotiating it costs a key exchange with
// the service that only a found secret is worth. Reading a secret opens it (`load_secrets`), and
// libsecret opens it itself before it sends one.
std::expected<ServicePtr, SecretError> open_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return std::unexpected(to_error(error, "secret service unavailable"));
  ErrorPtr ignored(error);
  return ServicePtr(service);
}

// The table borrows the entry's texts: it must not outlive the entry.
AttrsPtr attributes_of(const SecretEntry& entry) {
  AttrsPtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attrs.get(), const_cast<char*>(SECRET_ATTR_SERVICE),
                      const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(attrs.get(), const_cast<char*>(SECRET_ATTR_ACCOUNT),
                      const_cast<char*>(entry.account.c_str()));
  return attrs;
}

// Items whose attributes include the pair, whatever else a sibling stored beside it, in every
// collection; locked ones are unlocked (which may prompt the user).
std::expected<ItemList, SecretError> find_items(SecretService* service, const SecretEntry& entry) {
  auto attrs = attributes_of(entry);
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  GError* error = nullptr;
  GList* items = secret_service_search_sync(service, nullptr, attrs.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr, &error);
  ItemList found(items);
  if (error) return std::unexpected(to_error(error, "secret service search failed"));
  return found;
}

// The found items' secrets, all in one request over the encrypted session, which opens here.
std::expected<void, SecretError> load_secrets(SecretService* service, GList* items) {
  GError* error = nullptr;
  if (!secret_service_ensure_session_sync(service, nullptr, &error))
    return std::unexpected(to_error(error, "the secret service session could not be opened"));
  if (!secret_item_load_secrets_sync(items, nullptr, &error))
    return std::unexpected(to_error(error, "the secrets could not be read"));
  return {};
}

ValuePtr text_value(std::string_view secret) {
  return ValuePtr(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

}  // namespace

std::expected<std::optional<std::string>, SecretError> secret_store_get(const SecretEntry& entry) {
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  auto items = find_items(service->get(), entry);
  if (!items) return std::unexpected(items.error());
  if (!*items) return std::optional<std::string>{};
  if (auto loaded = load_secrets(service->get(), items->get()); !loaded) return std::unexpected(loaded.error());
  for (GList* l = items->get(); l; l = l->next) {
    ValuePtr value(secret_item_get_secret(SECRET_ITEM(l->data)));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }
  return std::unexpected(SecretError{"the secret item could not be unlocked"});
}

std::expected<void, SecretError> secret_store_set(const SecretEntry& entry, std::string_view secret) {
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  auto items = find_items(service->get(), entry);
  if (!items) return std::unexpected(items.error());
  auto value = text_value(secret);
  GError* error = nullptr;
  if (*items) {
    // Replace in place so that a sibling's item (with its own further attributes) stays the one
    // item of the pair instead of gaining a twin. Twins that siblings made already all get the
    // new secret, so that no later read finds an old one.
    for (GList* l = items->get(); l; l = l->next) {
      if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value.get(), nullptr, &error))
        return std::unexpected(to_error(error, "the secret could not be stored"));
    }
    return {};
  }
  auto attrs = attributes_of(entry);
  std::string label = "Password for '" + entry.account + "' on '" + entry.service + "'";
  if (!secret_service_store_sync(service->get(), nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), nullptr, &error))
    return std::unexpected(to_error(error, "the secret could not be stored"));
  return {};
}

std::expected<void, SecretError> secret_store_delete(const SecretEntry& entry) {
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  auto items = find_items(service->get(), entry);
  if (!items) return std::unexpected(items.error());
  for (GList* l = items->get(); l; l = l->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error))
      return std::unexpected(to_error(error, "the secret could not be deleted"));
  }
  return {};
}

}  // namespace fw
