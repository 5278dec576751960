// sign_only_key MODULE TOKEN PIN LABEL ID: makes an RSA-2048 key pair on the token whose
// private half may sign but not decrypt (CKA_DECRYPT false), which pkcs11-tool cannot ask
// SoftHSM2 for: its --usage-sign leaves the module's default, true.
#include <cstdio>
#include <cstring>
#include <string>

#include <p11-kit/p11-kit.h>

namespace {

// Gives back 1, so a failing call in main can be reported and turned into the exit status in one
// return; 2 is kept for wrong usage.
int failed(const char* step, CK_RV rv) {
    std::fprintf(stderr, "sign_only_key: %s: %s\n", step, p11_kit_strerror(rv));
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: sign_only_key MODULE TOKEN PIN LABEL ID\n");
        return 2;
    }
    CK_FUNCTION_LIST* f = p11_kit_module_load(argv[1], 0);
    if (f == nullptr || p11_kit_module_initialize(f) != CKR_OK) {
        std::fprintf(stderr, "sign_only_key: cannot start %s\n", argv[1]);
        return 1;
    }
    // count goes in as the room in slots and comes back as the number filled; with more than 16
    // tokens present the call fails rather than cutting the list short.
    CK_SLOT_ID slots[16];
    CK_ULONG count = 16;
    CK_RV rv = f->C_GetSlotList(CK_TRUE, slots, &count);
    if (rv != CKR_OK) {
        return failed("C_GetSlotList", rv);
    }
    const std::string wanted = argv[2];
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Ends at the first session opened, so of two tokens with the same label the earlier slot
    // wins.
    for (CK_ULONG i = 0; i < count && session == CK_INVALID_HANDLE; ++i) {
        CK_TOKEN_INFO info;
        // A token's label is a fixed-width field padded with spaces, with no terminating null, so
        // its length is measured without the padding before comparing.
        if (f->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
            std::string(reinterpret_cast<char*>(info.label),
                        p11_kit_space_strlen(info.label, sizeof info.label)) == wanted) {
            // Read-write, because creating objects that stay on the token needs it.
            rv = f->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                  &session);
            if (rv != CKR_OK) {
                return failed("C_OpenSession", rv);
            }
        }
    }
    if (session == CK_INVALID_HANDLE) {
        std::fprintf(stderr, "sign_only_key: no token %s\n", argv[2]);
        return 1;
    }
    rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(argv[3]),
                    std::strlen(argv[3]));
    if (rv != CKR_OK) {
        return failed("C_Login", rv);
    }
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ULONG bits = 2048;
    // Big-endian: 1 * 65536 + 0 * 256 + 1 = 65537.
    CK_BYTE exponent[] = {1, 0, 1};
    // ID is read as hexadecimal and kept as a single byte: "a1" becomes 0xa1.
    const std::string id(1, static_cast<char>(std::stoi(argv[5], nullptr, 16)));
    // Both templates point at locals and argv, which must live until the key pair is made. The
    // halves share label and ID, so one can be found from the other.
    CK_ATTRIBUTE public_half[] = {
        {CKA_TOKEN, &yes, 1},
        {CKA_VERIFY, &yes, 1},
        {CKA_ENCRYPT, &no, 1},
        {CKA_MODULUS_BITS, &bits, sizeof bits},
        {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
        {CKA_LABEL, argv[4], std::strlen(argv[4])},
        {CKA_ID, const_cast<char*>(id.data()), id.size()},
    };
    // Unwrapping is refused along with decrypting, as it too would apply the private key to a
    // ciphertext.
    CK_ATTRIBUTE private_half[] = {
        {CKA_TOKEN, &yes, 1},
        {CKA_PRIVATE, &yes, 1},
        {CKA_SENSITIVE, &yes, 1},
        {CKA_EXTRACTABLE, &no, 1},
        {CKA_SIGN, &yes, 1},
        {CKA_DECRYPT, &no, 1},
        {CKA_UNWRAP, &no, 1},
        {CKA_LABEL, argv[4], std::strlen(argv[4])},
        {CKA_ID, const_cast<char*>(id.data()), id.size()},
    };
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE public_key, private_key;
    // 7 and 9 are the lengths of the two templates and must change with them.
    rv = f->C_GenerateKeyPair(session, &generate, public_half, 7, private_half, 9, &public_key,
                              &private_key);
    if (rv != CKR_OK) {
        return failed("C_GenerateKeyPair", rv);
    }
    f->C_Logout(session);
    f->C_CloseSession(session);
    p11_kit_module_finalize(f);
    p11_kit_module_release(f);
    return 0;
}
