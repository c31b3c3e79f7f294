// One PKCS#11 session on one slot, owned by exactly one object for its whole
// life. Each method makes one module call with the session's handle first and
// its own arguments after it; a nonzero result is thrown unchanged through
// ThrowCkError. The session is closed when its owner destroys it.
#pragma once

#include <vector>

#include <p11-kit/pkcs11.h>

class AttrTemplate;

// True for the module's answers to a handle that names no object any more
// (destroyed by other software): CKR_OBJECT_HANDLE_INVALID and
// CKR_KEY_HANDLE_INVALID.
bool IsStaleHandleResult(CK_RV rv);

class P11Session {
public:
    // Most handles a search hands back; the module is asked once.
    static constexpr CK_ULONG kMaxFoundObjects = 100;

    // Opens a session on slotId: read-only (CKF_SERIAL_SESSION) or read-write
    // (CKF_SERIAL_SESSION | CKF_RW_SESSION). The module is initialised first
    // if nothing has used it yet. A failure is thrown; no object results (a
    // session the module opened while it reported the failure is closed).
    P11Session(CK_SLOT_ID slotId, bool readOnly);
    // Closes the session (C_CloseSession); its result is ignored, so a session
    // the module already ended (token removed) is no problem. An abandoned
    // session is not closed.
    ~P11Session();
    P11Session(const P11Session&) = delete;
    P11Session& operator=(const P11Session&) = delete;

    // The module ended every session of the slot (its token was removed): the
    // sessions open on it are left to the module, and their destructors make
    // no call with their handles, which the module may have handed to new
    // sessions meanwhile.
    static void AbandonSessionsOfSlot(CK_SLOT_ID slotId);
    // Before the sessions of a slot are ended while its token may still be
    // there: asks the module about each open session of the slot
    // (C_GetSessionInfo) and abandons those it no longer knows as ours, so
    // that their destructors close only sessions the module still holds for
    // us. A session is still ours when the module answers CKR_OK for the
    // session's slot and kind (read-only or read-write) and no session
    // opened after it was found ended: the module ends a slot's sessions all
    // at once, so a session older than an ended one is ended too, whatever
    // other session now answers to its number. Any other answer abandons the
    // session.
    static void AbandonEndedSessionsOfSlot(CK_SLOT_ID slotId);

    CK_SLOT_ID SlotId() const { return slotId_; }
    CK_SESSION_HANDLE Handle() const { return handle_; }
    // The function list the session calls through, for the few calls that
    // owners make themselves.
    CK_FUNCTION_LIST_PTR FunctionList() const { return functionList_; }

    void EncryptInit(CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    void Encrypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                 CK_ULONG* outputLength);
    void EncryptUpdate(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                       CK_ULONG* outputLength);
    void EncryptFinal(CK_BYTE* output, CK_ULONG* outputLength);

    void DecryptInit(CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    void Decrypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                 CK_ULONG* outputLength);
    void DecryptUpdate(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                       CK_ULONG* outputLength);
    void DecryptFinal(CK_BYTE* output, CK_ULONG* outputLength);

    void SignInit(CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    void Sign(const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
              CK_ULONG* signatureLength);
    void VerifyInit(CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    void Verify(const CK_BYTE* data, CK_ULONG dataLength, const CK_BYTE* signature,
                CK_ULONG signatureLength);

    void GenerateKeyPair(CK_MECHANISM* mechanism, CK_ATTRIBUTE* publicTemplate,
                         CK_ULONG publicCount, CK_ATTRIBUTE* privateTemplate,
                         CK_ULONG privateCount, CK_OBJECT_HANDLE* publicKey,
                         CK_OBJECT_HANDLE* privateKey);
    void GenerateKeyPair(CK_MECHANISM* mechanism, AttrTemplate& publicTemplate,
                         AttrTemplate& privateTemplate, CK_OBJECT_HANDLE* publicKey,
                         CK_OBJECT_HANDLE* privateKey);

    void GetSessionInfo(CK_SESSION_INFO* info);
    // True when the session's state (C_GetSessionInfo) is one of a logged-in
    // user: CKS_RO_USER_FUNCTIONS or CKS_RW_USER_FUNCTIONS.
    bool InUserState();

    void CreateObject(CK_ATTRIBUTE* attributes, CK_ULONG count, CK_OBJECT_HANDLE* object);
    void CreateObject(AttrTemplate& attributes, CK_OBJECT_HANDLE* object);
    void DestroyObject(CK_OBJECT_HANDLE object);
    // C_DestroyObject where an object that is gone already is no failure:
    // CKR_OBJECT_HANDLE_INVALID means that other software (or an earlier
    // destruction whose success was reported as a failure) removed it. Every
    // other nonzero result is thrown.
    void DestroyObjectIfPresent(CK_OBJECT_HANDLE object);
    void GetAttributeValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes, CK_ULONG count);

    // The two-pass read: the rows of attributes (null values, length 0) get
    // their lengths from the module, then buffers from the template's pool,
    // then their values. The values live as long as the template.
    void ReadAttributes(CK_OBJECT_HANDLE object, AttrTemplate& attributes);
    // One attribute read in two passes and handed to the caller with the
    // length query: output null gives its size; a smaller *length gets the
    // size and CKR_BUFFER_TOO_SMALL, nothing copied.
    void ReadValueOut(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_BYTE* output,
                      CK_ULONG* length);

    // The handles of the objects that match, at most kMaxFoundObjects, in the
    // module's order. out is emptied first and stays empty after a failure.
    // One C_FindObjectsInit, one C_FindObjects, one C_FindObjectsFinal; when
    // C_FindObjects fails the search is still ended before its value is
    // thrown, so the session can search again.
    void FindObjects(CK_ATTRIBUTE* attributes, CK_ULONG count,
                     std::vector<CK_OBJECT_HANDLE>& out);
    void FindObjects(AttrTemplate& attributes, std::vector<CK_OBJECT_HANDLE>& out);
    // Every matching handle, in the module's order: C_FindObjects is called
    // until the module has no more. Failures as in FindObjects.
    void FindAllObjects(AttrTemplate& attributes, std::vector<CK_OBJECT_HANDLE>& out);
    // The one handle FindObjects finds, or 0 when it finds none or several:
    // a search that counts exactly one. Failures as in FindObjects.
    CK_OBJECT_HANDLE FindExactlyOne(AttrTemplate& attributes);

    // Login state is the token's: it holds for every session open on it.
    void Login(CK_USER_TYPE userType, const CK_UTF8CHAR* pin, CK_ULONG pinLength);
    void Logout();
    void GenerateRandom(CK_BYTE* output, CK_ULONG length);

private:
    // C_FindObjectsInit; a search the module still holds active is ended
    // and the Init tried once more.
    void BeginSearch(CK_ATTRIBUTE* attributes, CK_ULONG count);
    // The searches' common body: BeginSearch, C_FindObjects once or (with
    // untilNoMore) until the module has no more, C_FindObjectsFinal. out
    // holds the handles only when every call succeeded.
    void Search(CK_ATTRIBUTE* attributes, CK_ULONG count, bool untilNoMore,
                std::vector<CK_OBJECT_HANDLE>& out);

    CK_FUNCTION_LIST_PTR& functionList_;
    CK_SLOT_ID slotId_;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
    bool readOnly_;
    // The place of the session in the order of opening, among all sessions.
    unsigned long long sequence_ = 0;
    // Set when the session is left to the module: the destructor does not
    // close it. Guarded by the list of open sessions' mutex.
    bool abandoned_ = false;
};

// True for the module's answers that say a session or its token is gone:
// CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED, CKR_DEVICE_REMOVED,
// CKR_TOKEN_NOT_PRESENT.
bool IsSessionGoneResult(CK_RV rv);
