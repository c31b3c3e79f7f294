// The cryptographic entries: the bookkeeping of one active operation per kind
// per session around the mechanisms, and key-pair generation.
#include "softtoken/entry_guard.h"
#include "softtoken/pkcs11_entries.h"

namespace softtoken {
namespace p11 {

namespace {

// Shared by all the Init entries. The checks run in a fixed order that decides which error wins:
// session, token, mechanism pointer, active operation, then key.
CK_RV InitOperation(const char* name, OpKind kind, CK_SESSION_HANDLE session,
                    CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    EntryGuard g(name);
    if (g.Done()) return g.Result();
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    if (g.state.FindToken(s->slot, rv) == nullptr) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    // A reference into the session, so the assignment at the end is what makes the operation
    // active.
    std::unique_ptr<CryptoOperation>& slot = s->Operation(kind);
    // Each kind has its own place: a session may encrypt and sign at the same time, but a second
    // C_EncryptInit is refused and leaves the first operation as it was.
    if (slot) return CKR_OPERATION_ACTIVE;
    // An object the session cannot see (a private key without a user logged
    // in among them) is no key handle at all.
    TokenObject* k = g.state.VisibleObject(*s, key);
    if (k == nullptr) return CKR_KEY_HANDLE_INVALID;
    // Built in a local, so a mechanism that fails to start leaves the session without an active
    // operation and the caller can call Init again.
    std::unique_ptr<CryptoOperation> op;
    rv = StartOperation(kind, *mechanism, k->Attributes(), op);
    if (rv != CKR_OK) return rv;
    // Without this check Init would report success and the next call would answer
    // CKR_OPERATION_NOT_INITIALIZED.
    if (!op) return CKR_FUNCTION_FAILED;
    slot = std::move(op);
    return CKR_OK;
}

// PKCS#11: a call of an active operation that fails, but for
// CKR_BUFFER_TOO_SMALL, ends the operation, whether the failure is the
// caller's (a null length pointer), the mechanism's or an armed failure of
// either form.
bool FailureEndsOperation(CK_RV rv) { return rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL; }

// Runs one step of the active operation; drops it when it has ended.
template <typename Step>
CK_RV RunOperation(const char* name, OpKind kind, CK_SESSION_HANDLE session, Step step) {
    EntryGuard g(name);
    // Read before the step runs, because an armed failure ends the operation on both paths below:
    // when the guard stops the call here, and when the step is still carried out.
    const bool ends = FailureEndsOperation(g.ArmedFailure());
    CK_RV rv;
    // Looked up before the guard's result is returned, since a call that is stopped may still have
    // to end the session's operation. The session may be null there.
    Session* s = g.state.FindSession(session, rv);
    if (g.Done()) {
        if (ends && s != nullptr) s->Operation(kind).reset();
        return g.Result();
    }
    if (s == nullptr) return rv;
    std::unique_ptr<CryptoOperation>& op = s->Operation(kind);
    if (!op) return CKR_OPERATION_NOT_INITIALIZED;
    rv = step(*op);
    // A buffer that is too small keeps the operation, so the caller can repeat the call with a
    // larger one, unless the operation itself reports that it has ended. With CKR_OK, Ended()
    // decides: an update normally goes on, a final step does not.
    if (op->Ended() || ends || FailureEndsOperation(rv)) op.reset();
    return rv;
}

}  // namespace

CK_RV EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return InitOperation("C_EncryptInit", OpKind::Encrypt, session, mechanism, key);
}

CK_RV Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
              CK_ULONG_PTR outLen) {
    return RunOperation("C_Encrypt", OpKind::Encrypt, session, [&](CryptoOperation& op) {
        // Checked inside the step, not before RunOperation, so that a bad argument also ends the
        // operation. A null input is accepted with length 0. A null output is passed on, as
        // PKCS#11 callers use it to ask for the length.
        if (outLen == nullptr || (in == nullptr && inLen != 0)) return CKR_ARGUMENTS_BAD;
        return op.Single(in, inLen, out, outLen);
    });
}

CK_RV EncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLen) {
    return RunOperation("C_EncryptUpdate", OpKind::Encrypt, session, [&](CryptoOperation& op) {
        if (outLen == nullptr || (in == nullptr && inLen != 0)) return CKR_ARGUMENTS_BAD;
        return op.Update(in, inLen, out, outLen);
    });
}

CK_RV EncryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    return RunOperation("C_EncryptFinal", OpKind::Encrypt, session, [&](CryptoOperation& op) {
        // There is no input to check here, and a null output is again left to the operation.
        if (outLen == nullptr) return CKR_ARGUMENTS_BAD;
        return op.Final(out, outLen);
    });
}

CK_RV DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return InitOperation("C_DecryptInit", OpKind::Decrypt, session, mechanism, key);
}

CK_RV Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
              CK_ULONG_PTR outLen) {
    // Same path as C_Encrypt but on the Decrypt operation, so an active encryption in the same
    // session is not disturbed.
    return RunOperation("C_Decrypt", OpKind::Decrypt, session, [&](CryptoOperation& op) {
        if (outLen == nullptr || (in == nullptr && inLen != 0)) return CKR_ARGUMENTS_BAD;
        return op.Single(in, inLen, out, outLen);
    });
}

CK_RV DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLen) {
    return RunOperation("C_DecryptUpdate", OpKind::Decrypt, session, [&](CryptoOperation& op) {
        if (outLen == nullptr || (in == nullptr && inLen != 0)) return CKR_ARGUMENTS_BAD;
        return op.Update(in, inLen, out, outLen);
    });
}

CK_RV DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    return RunOperation("C_DecryptFinal", OpKind::Decrypt, session, [&](CryptoOperation& op) {
        if (outLen == nullptr) return CKR_ARGUMENTS_BAD;
        return op.Final(out, outLen);
    });
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return InitOperation("C_SignInit", OpKind::Sign, session, mechanism, key);
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR sig,
           CK_ULONG_PTR sigLen) {
    return RunOperation("C_Sign", OpKind::Sign, session, [&](CryptoOperation& op) {
        if (sigLen == nullptr || (data == nullptr && dataLen != 0)) return CKR_ARGUMENTS_BAD;
        return op.Single(data, dataLen, sig, sigLen);
    });
}

CK_RV VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return InitOperation("C_VerifyInit", OpKind::Verify, session, mechanism, key);
}

CK_RV Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR sig,
             CK_ULONG sigLen) {
    return RunOperation("C_Verify", OpKind::Verify, session, [&](CryptoOperation& op) {
        // The signature is an input here and its length is passed by value, so there is no length
        // query. A mismatch reported as an error ends the operation like any other failure.
        if ((data == nullptr && dataLen != 0) || (sig == nullptr && sigLen != 0))
            return CKR_ARGUMENTS_BAD;
        return op.Verify(data, dataLen, sig, sigLen);
    });
}

CK_RV GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                      CK_ATTRIBUTE_PTR pubTmpl, CK_ULONG pubCount, CK_ATTRIBUTE_PTR privTmpl,
                      CK_ULONG privCount, CK_OBJECT_HANDLE_PTR pubKey,
                      CK_OBJECT_HANDLE_PTR privKey) {
    EntryGuard g("C_GenerateKeyPair");
    if (g.Done()) return g.Result();
    // Recorded before the session and arguments are checked, so the journal also shows templates
    // of calls that are then refused. Calls stopped by the guard leave no entry.
    g.state.journal.KeepTemplate("C_GenerateKeyPair:public", pubTmpl, pubCount);
    g.state.journal.KeepTemplate("C_GenerateKeyPair:private", privTmpl, privCount);
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    Token* t = g.state.FindToken(s->slot, rv);
    if (t == nullptr) return rv;
    if (mechanism == nullptr || pubKey == nullptr || privKey == nullptr) return CKR_ARGUMENTS_BAD;
    AttributeMap pub, priv;
    if ((rv = TemplateToMap(pubTmpl, pubCount, pub)) != CKR_OK) return rv;
    if ((rv = TemplateToMap(privTmpl, privCount, priv)) != CKR_OK) return rv;
    bool pubToken = ReadBool(pub, CKA_TOKEN, false);
    bool privToken = ReadBool(priv, CKA_TOKEN, false);
    // One token object in the pair is enough to need a read-write session, even if the other key
    // is a session object.
    if ((pubToken || privToken) && !s->readWrite) return CKR_SESSION_READ_ONLY;
    // Overwrites any class given in the templates, so the two halves cannot be stored under the
    // wrong class.
    pub[CKA_CLASS] = MakeUlong(CKO_PUBLIC_KEY);
    priv[CKA_CLASS] = MakeUlong(CKO_PRIVATE_KEY);
    AddObjectDefaults(pub);
    AddObjectDefaults(priv);
    // Read after the defaults are filled in, so that a default for CKA_PRIVATE counts as much as a
    // value from the caller. Either half being private requires the login.
    if ((ReadBool(pub, CKA_PRIVATE, false) || ReadBool(priv, CKA_PRIVATE, false)) &&
        !t->UserLoggedIn())
        return CKR_USER_NOT_LOGGED_IN;
    // Qualified because inside p11 the plain name finds this entry point, which hides the function
    // of the outer namespace.
    rv = softtoken::GenerateKeyPair(*mechanism, pub, priv);
    // Nothing has been stored yet, so a failure leaves neither half behind and both output handles
    // unwritten. On success each half gets its own owner: in session 5, a public key without
    // CKA_TOKEN is owned by 5 and goes when it closes, while a private key with CKA_TOKEN true is
    // owned by 0 and stays.
    if (rv != CKR_OK) return rv;
    *pubKey = g.state.AddObject(s->slot, pubToken ? 0 : session, std::move(pub));
    *privKey = g.state.AddObject(s->slot, privToken ? 0 : session, std::move(priv));
    return CKR_OK;
}

}  // namespace p11
}  // namespace softtoken
