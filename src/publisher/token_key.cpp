// Debian 12 offers PKCS#11 to OpenSSL 3 only as an engine (there is no
// pkcs11-provider package), and the engine interface is deprecated in 3.0.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "publisher/token_key.h"

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/ui.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>

#include "base/scope_guard.h"
#include "publisher/publish_error.h"

namespace zeltar::publisher {
namespace {

inline void close_library(void* library) noexcept { ::dlclose(library); }
inline void free_engine(ENGINE* engine) noexcept { ENGINE_free(engine); }
inline void finish_engine(ENGINE* engine) noexcept { ENGINE_finish(engine); }
using unique_library = unique_any<void*, &close_library>;
using unique_engine = unique_any<ENGINE*, &free_engine>;
using unique_engine_use = unique_any<ENGINE*, &finish_engine>;
using unique_ui_method = unique_any<UI_METHOD*, &UI_destroy_method>;

// PKCS#11 return values of a refused PIN (CKR_PIN_INCORRECT, CKR_PIN_INVALID,
// CKR_PIN_LEN_RANGE, CKR_PIN_EXPIRED, CKR_PIN_LOCKED).
constexpr int pin_incorrect = 0xA0;
constexpr int pin_invalid = 0xA1;
constexpr int pin_length_range = 0xA2;
constexpr int pin_expired = 0xA3;
constexpr int pin_locked = 0xA4;

std::string module_of(const TokenSettings& settings) {
  if (settings.module && !settings.module->empty()) return *settings.module;
  if (const char* module = std::getenv(token_module_variable); module && *module) return module;
  throw PublishError(std::string("a pkcs11: key needs its token's PKCS#11 module: "
                                 "--pkcs11-module PATH or ") +
                     token_module_variable);
}

void check_uri(const std::string& uri) {
  // RFC 7512 lets a URI carry the PIN; on a command line every user of the
  // machine could read it.
  if (uri.find("pin-value=") != std::string::npos) {
    throw PublishError(std::string("the pkcs11: URI carries a PIN (pin-value), which a command "
                                   "line shows to every user of the machine: give the PIN in ") +
                       token_pin_variable + " or on standard input");
  }
}

// The PIN from the environment, else one line of standard input.
std::string read_pin(const std::string& uri) {
  if (const char* pin = std::getenv(token_pin_variable); pin && *pin) return pin;
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  const auto restore = [&] {
    if (quiet) {
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
      std::cerr << "\n" << std::flush;
    }
  };
  ScopeGuard<decltype(restore)> restored(restore);
  // Echo goes off before the prompt shows: the flush drops what was typed
  // before it, so a PIN typed after the prompt must find the terminal silent.
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    std::cerr << "PIN for " << uri << ": " << std::flush;
  }
  std::string pin;
  std::getline(std::cin, pin);
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  if (pin.empty()) {
    throw PublishError("no PIN for " + uri + ": set " + token_pin_variable +
                       " or give it on standard input");
  }
  return pin;
}

// The PKCS#11 return value the token answered with, when the engine's
// failure carries one: the engine reports them as reasons of this library.
std::optional<int> token_answer() {
  std::optional<int> answer;
  while (const unsigned long code = ERR_get_error()) {
    const char* library = ERR_lib_error_string(code);
    if (library && std::string_view(library) == "PKCS#11 module") answer = ERR_GET_REASON(code);
  }
  return answer;
}

std::string hex(int value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

// Never a prompt of the engine's own: the PIN is given before any key is
// loaded, and a public key needs none.
int refuse_prompt(UI*, UI_STRING*) { return 0; }

// The engine, with the module loaded into it, for the rest of the command.
class TokenEngine {
 public:
  explicit TokenEngine(const std::string& module) : module_path_(module) {
    // Loaded here first, so that a wrong path is told apart from a token's
    // refusal, and kept loaded while the engine uses it.
    module_.reset(::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module_) {
      const char* reason = ::dlerror();
      throw PublishError("the PKCS#11 module " + module + " does not load: " +
                         (reason ? reason : "unknown reason"));
    }
    if (!::dlsym(module_.get(), "C_GetFunctionList")) {
      throw PublishError(module + " is not a PKCS#11 module: it has no C_GetFunctionList");
    }
    engine_.reset(ENGINE_by_id("pkcs11"));
    if (!engine_) {
      ERR_clear_error();
      throw PublishError("OpenSSL's PKCS#11 engine is not installed (Debian's "
                         "libengine-pkcs11-openssl)");
    }
    // Quiet: the engine would print its own lines on standard error; the
    // messages here say what went wrong.
    ENGINE_ctrl_cmd_string(engine_.get(), "QUIET", nullptr, 1);
    if (ENGINE_ctrl_cmd_string(engine_.get(), "MODULE_PATH", module.c_str(), 0) != 1 ||
        ENGINE_init(engine_.get()) != 1) {
      throw PublishError("OpenSSL's PKCS#11 engine does not start with " + module + ": " +
                         openssl_reason());
    }
    in_use_.reset(engine_.get());
    prompts_.reset(UI_create_method("zeltar-publish"));
    if (!prompts_ || UI_method_set_reader(prompts_.get(), &refuse_prompt) != 0) {
      throw PublishError("cannot prepare the PKCS#11 engine: " + openssl_reason());
    }
  }

  const std::string& module_path() const { return module_path_; }

  void log_in(const std::string& uri) {
    if (logged_in_) return;
    std::string pin = read_pin(uri);
    const int given = ENGINE_ctrl_cmd_string(engine_.get(), "PIN", pin.c_str(), 0);
    OPENSSL_cleanse(pin.data(), pin.size());
    if (given != 1) throw PublishError("the PKCS#11 engine takes no PIN: " + openssl_reason());
    logged_in_ = true;
  }

  unique_pkey load(const std::string& uri, bool private_half) {
    ERR_clear_error();
    unique_pkey key(private_half
                        ? ENGINE_load_private_key(engine_.get(), uri.c_str(), prompts_.get(),
                                                  nullptr)
                        : ENGINE_load_public_key(engine_.get(), uri.c_str(), prompts_.get(),
                                                 nullptr));
    if (key) return key;
    const std::optional<int> answer = token_answer();
    if (answer == pin_incorrect || answer == pin_invalid || answer == pin_length_range) {
      throw PublishError("the token refused the PIN for " + uri + ": wrong PIN (given in " +
                         token_pin_variable + " or on standard input)");
    }
    if (answer == pin_locked || answer == pin_expired) {
      throw PublishError("the token's PIN for " + uri + " is " +
                         (answer == pin_locked ? "locked" : "expired") +
                         ": its security officer must reset it");
    }
    if (answer) {
      throw PublishError("the token refused " + uri + ": PKCS#11 error " + hex(*answer));
    }
    throw PublishError(std::string("no ") + (private_half ? "private" : "public") +
                       " key object matches " + uri + " on the tokens of " + module_path_ +
                       " (check its token= and object=)");
  }

 private:
  // In release order from the bottom up: prompts, engine use, engine, module.
  std::string module_path_;
  unique_library module_;
  unique_engine engine_;
  unique_engine_use in_use_;
  unique_ui_method prompts_;
  bool logged_in_ = false;
};

// One engine per command: every token key of one run is on one module.
std::shared_ptr<TokenEngine> engine_for(const std::string& module) {
  static std::weak_ptr<TokenEngine> current;
  std::shared_ptr<TokenEngine> engine = current.lock();
  if (engine && engine->module_path() != module) {
    throw PublishError("one PKCS#11 module per command: " + engine->module_path() + " is in "
                       "use, not " + module);
  }
  if (!engine) {
    engine = std::make_shared<TokenEngine>(module);
    current = engine;
  }
  return engine;
}

LoadedKey load_token_key(const std::string& uri, const TokenSettings& settings,
                         bool private_half) {
  check_uri(uri);
  std::shared_ptr<TokenEngine> engine = engine_for(module_of(settings));
  if (private_half) engine->log_in(uri);
  LoadedKey loaded;
  loaded.key = engine->load(uri, private_half);
  loaded.needs = engine;
  return loaded;
}

}  // namespace

bool is_token_uri(const std::string& reference) { return reference.starts_with("pkcs11:"); }

LoadedKey load_token_private_key(const std::string& uri, const TokenSettings& settings) {
  return load_token_key(uri, settings, true);
}

LoadedKey load_token_public_key(const std::string& uri, const TokenSettings& settings) {
  return load_token_key(uri, settings, false);
}

}  // namespace zeltar::publisher
