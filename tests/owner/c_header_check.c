/* The owner library's header as a C99 program sees it: this file is compiled as C99
 * with warnings as errors, and its version macro checks what the program was built
 * with against the library it runs with. */
#include "tv_owner.h"

int tv_c_header_version_check(char* err, size_t errlen);

int tv_c_header_version_check(char* err, size_t errlen) {
  tv_owner_config config;
  tv_owner_config_init(&config);
  if (config.volume != 100) return TV_OWNER_INVALID_ARGUMENT;
  return TV_OWNER_CHECK_VERSION(err, errlen);
}
