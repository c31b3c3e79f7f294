// The handles the library gives its callers: DeviceHandle (a device name),
// ApplicationHandle {the DeviceHandle it was made through, the application
// name} and ContainerHandle {the ApplicationHandle it was made through, the
// container name}. Application and container handles share one record
// layout, so one close operation frees either and CopyHandleName reads the
// name of either.
//
// Each record starts with a 32-bit tag word that says its kind. Every
// function checks the tag before it uses a handle and fails with
// CKR_ARGUMENTS_BAD (returned as SAR_INVALIDPARAMERR) when it is not the kind
// it needs; the tag is wiped when the record is freed. This turns the common
// mistakes (a handle of the wrong kind, one closed a moment ago) into a
// result code. It is a best-effort guard only: reading a freed or foreign
// pointer is still undefined behaviour in C++ terms, and a record whose
// memory has been reused cannot be told from a live one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "skf.h"

// Tag words, one per kind. Never 0, and none the value of another.
constexpr uint32_t kDeviceHandleTag = 0x48564544u;       // "DEVH" in memory
constexpr uint32_t kApplicationHandleTag = 0x48505041u;  // "APPH"
constexpr uint32_t kContainerHandleTag = 0x48544E43u;    // "CNTH"
// What a freed record's tag is wiped to.
constexpr uint32_t kFreedHandleTag = 0xDEADDEADu;

// The device handle: the name of one device, as SKF_ConnectDev accepted it.
struct DeviceHandle {
    explicit DeviceHandle(std::string deviceName);
    ~DeviceHandle();
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    uint32_t tag;  // first, read before anything else of the record
    std::string name;
};

// The record shared by application and container handles: the handle it was
// made through (referred to, not owned: it must stay open while this one is
// used), then a name.
struct NamedHandleRecord {
    NamedHandleRecord(uint32_t kindTag, void* madeThrough, std::string recordName);
    ~NamedHandleRecord();
    NamedHandleRecord(const NamedHandleRecord&) = delete;
    NamedHandleRecord& operator=(const NamedHandleRecord&) = delete;

    uint32_t tag;  // first, read before anything else of the record
    void* through;
    std::string name;
};

// A record of one kind, with the type of the handle it was made through.
template <uint32_t Tag, class Through>
struct NamedHandle : NamedHandleRecord {
    static constexpr uint32_t kTag = Tag;
    NamedHandle(Through* madeThrough, std::string recordName)
        : NamedHandleRecord(Tag, madeThrough, std::move(recordName)) {}
    Through* Parent() const { return static_cast<Through*>(through); }
};

using ApplicationHandle = NamedHandle<kApplicationHandleTag, DeviceHandle>;
// Made by the container functions (SKF_CreateContainer, SKF_OpenContainer);
// freed by the close operation shared with SKF_CloseApplication (both
// SKF_CloseApplication and SKF_CloseContainer live in
// device/application_api.cpp).
using ContainerHandle = NamedHandle<kContainerHandleTag, ApplicationHandle>;

// The kind checks: the record behind the handle when its tag says it is of
// that kind, else CKR_ARGUMENTS_BAD (a null handle included). The tag is read
// byte-wise, so a foreign pointer of any alignment is read without a
// misaligned access.
DeviceHandle& CheckDeviceHandle(HANDLE handle);
ApplicationHandle& CheckApplicationHandle(HANDLE handle);
ContainerHandle& CheckContainerHandle(HANDLE handle);
// An application or a container handle, for the operations that take either.
NamedHandleRecord& CheckNamedHandle(HANDLE handle);

// Following the chain, each link checked: the device handle an application
// handle was made through, and the application handle of a container handle.
DeviceHandle& DeviceOf(const ApplicationHandle& application);
ApplicationHandle& ApplicationOf(const ContainerHandle& container);
// The device name at the end of the chain of an application or container
// handle (a copy, so it stays valid whatever the caller frees later).
std::string DeviceNameOf(const ApplicationHandle& application);
std::string DeviceNameOf(const ContainerHandle& container);

// A copy of the name of an application or container handle (the application
// name, or the container name).
std::string CopyHandleName(HANDLE handle);

// Free a checked handle record; the destructors wipe the tag. FreeNamedHandle
// deletes the record as the kind its tag names.
void FreeDeviceHandle(DeviceHandle* handle);
void FreeNamedHandle(NamedHandleRecord* handle);
