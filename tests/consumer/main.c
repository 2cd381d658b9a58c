/* A program of another project against the owner library: it checks the library's
 * version against the header it was built with and that the host it names is
 * there. Exit 0 on success. */
#include <stdio.h>

#include "tv_owner.h"

int main(void) {
  char err[256];
  if (TV_OWNER_CHECK_VERSION(err, sizeof err) != TV_OWNER_OK) {
    fprintf(stderr, "%s\n", err);
    return 1;
  }
  FILE* host = fopen(TV_HOST_PATH, "rb");
  if (host == NULL) {
    fprintf(stderr, "no host at %s\n", TV_HOST_PATH);
    return 1;
  }
  fclose(host);
  printf("owner library %u, host %s\n", tv_owner_version(), TV_HOST_PATH);
  return 0;
}
