// SPDX-License-Identifier: Apache-2.0
/* A C program built against tarn_api.h and libtarn_core, as any client
 * would be: error texts through the direct export, a JSON reply through the
 * message family, and null arguments refused rather than followed. Exits
 * non-zero on the first difference (or dies on a null it should refuse). */
#include <stdio.h>
#include <string.h>

#include "tarn_api.h"

// Differences are counted and not fatal, so one run reports them all.
static int failures = 0;

// length is the size the library is told. It has to stay below the 1100 bytes of buffer, because
// buffer[length] is read to see that nothing was written past the limit. For a length of 0 the
// first byte must be untouched, and expected is not looked at.
static void expect_text(unsigned int code, unsigned int length, const char* expected) {
    char buffer[1100];
    memset(buffer, 'X', sizeof buffer);
    TARN_API_TransformError(code, buffer, length);
    if (length == 0) {
        if (buffer[0] != 'X') {
            printf("code %u, length 0: buffer written\n", code);
            ++failures;
        }
        return;
    }
    if (strcmp(buffer, expected) != 0 || buffer[length] != 'X') {
        printf("code %u, length %u: got \"%s\", expected \"%s\"\n", code, length, buffer, expected);
        ++failures;
    }
}

int main(void) {
    const char* reply = "untouched";
    char* owned = NULL;
    unsigned long long size = 0;

    // The same text at shrinking sizes: 4 leaves three letters and the terminator, 1 the
    // terminator alone.
    expect_text(263, 1024, "TIMEOUT");
    expect_text(263, 4, "TIM");
    expect_text(263, 1, "");
    expect_text(263, 0, "");
    // Texts are compared byte for byte, spelling included, so a change to one in the library has
    // to be made here too.
    expect_text(259, 64, "UNKONWN ERROR");
    expect_text(261, 64, "ALLOC ERROR");
    expect_text(130, 64, "SIZE ERROR");
    expect_text(265, 64, "SIZE ERROR");
    expect_text(140, 64, "ERROR SIZE");
    expect_text(268, 64, "USB REMOVED");
    expect_text(272, 64, "VERIFY FAIL");
    expect_text(273, 64, "FILE ERROR");
    expect_text(274, 64, "PROTOCOL ERROR");
    // Codes without a text of their own come back as "Unknown" and the number, up to the largest
    // 32-bit value, which must not print as negative.
    expect_text(269, 64, "Unknown269");
    expect_text(0, 64, "Unknown0");
    expect_text(4294967295u, 64, "Unknown4294967295");

    TARN_API_TRANSFORM_ERROR("{\"port_value\": \"7\", \"error_value\": \"260\"}", &owned);
    reply = owned;
    // The null test comes first so that strcmp is never given a null reply.
    if (!reply || strcmp(reply,
                         "{\"error_code\":\"PORT OPEN ERROR\",\"error_popup_style\":\"1\","
                         "\"error_popup_message\":\"Msg_Popup_05\"}") != 0) {
        printf("TARN_API_TRANSFORM_ERROR replied %s\n", reply ? reply : "(null)");
        ++failures;
    }
    TARN_API_MESSAGE_RELEASE(owned);

    {
        /* Each export given a null text or buffer: refused, never followed. */
        const struct {
            const char* call;
            // The calls run while the array is being initialised, before the loop looks at a
            // result. C leaves their order open, so no entry may depend on another.
            bool result;
        } refused[] = {
            {"LoadConfig(NULL, 7)", TARN_API_LoadConfig(NULL, 7)},
            {"LoadPkg(\"x.pkg\", NULL)", TARN_API_LoadPkg("x.pkg", NULL)},
            {"LoadPkg(NULL, \"\")", TARN_API_LoadPkg(NULL, "")},
            {"BuildPkg(NULL, ...)", TARN_API_BuildPkg(NULL, "", "boot", "NA")},
            {"BuildPkg(..., NULL, ...)", TARN_API_BuildPkg("", NULL, "boot", "NA")},
            {"BuildPkg(..., NULL, NA)", TARN_API_BuildPkg("", "", NULL, "NA")},
            {"BuildPkg(..., NULL)", TARN_API_BuildPkg("", "", "boot", NULL)},
            {"GetPrjName(NULL, 10)", TARN_API_GetPrjName(NULL, 10)},
            {"GetPkgSha256(NULL, 65)", TARN_API_GetPkgSha256(NULL, 65)},
            {"GetPkgSigner(NULL, 17)", TARN_API_GetPkgSigner(NULL, 17)},
            {"GetCodeSize(NULL, &size)", TARN_API_GetCodeSize(NULL, &size)},
            {"GetCodeSize(\"boot\", NULL)", TARN_API_GetCodeSize("boot", NULL)},
            {"StartBurn(7, 0, false, NULL)", TARN_API_StartBurn(7, 0, false, NULL)},
        };
        size_t i;
        for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
            if (refused[i].result) {
                printf("TARN_API_%s answered true\n", refused[i].call);
                ++failures;
            }
        }
        // These exports have no result checked here: surviving the call is the test.
        TARN_API_SetVerInfo(NULL);
        TARN_API_GetVerInfo(NULL);
        TARN_API_TransformError(263, NULL, 16);
        // No version was set before, so the text has to be empty still.
        TARN_API_GetVerInfo(&owned);
        if (!owned || strcmp(owned, "") != 0) {
            printf("TARN_API_SetVerInfo(NULL) changed the version text\n");
            ++failures;
        }
        TARN_API_MESSAGE_RELEASE(owned);
    }

    // The refused StartBurn above named port 7, and it must not have left an error there.
    if (TARN_API_GetLastError(7) != 266) {
        printf("TARN_API_GetLastError(7) is not 266\n");
        ++failures;
    }
    // Reduced to 0 or 1 because a raw count could wrap to 0 in the exit status.
    return failures == 0 ? 0 : 1;
}
