// Linked into every test executable on its own (see tests/CMakeLists.txt):
// the application's preferences store keeps its secret keys in its file, so
// that no test reaches the desktop keyring or waits on one.
#include "platform/preferences_store.h"

namespace {

[[maybe_unused]] const bool kNoKeyring = [] {
    PreferencesStore::setSecretStoreFactoryForTesting([] { return std::unique_ptr<SecretStore>(); });
    return true;
}();

} // namespace
