/* A program that uses the installed libvuza_sdk the way a library user
 * would: built with pkg-config or with find_package(vuza_sdk). It sends
 * nothing: it checks that the calls link and answer. */
#include <stdio.h>

#include <vuza_sdk.h>

int main(void) {
    if (dsc_SetSearchOpt(100, 1) != DSC_OK) {
        fprintf(stderr, "dsc_SetSearchOpt failed\n");
        return 1;
    }
    /* No handle is attached yet. */
    if (dsc_Detach(0) != DSC_E_BAD_PARAM) {
        fprintf(stderr, "dsc_Detach(0) did not refuse an unattached handle\n");
        return 1;
    }
    puts("vuza_sdk consumer: ok");
    return 0;
}
