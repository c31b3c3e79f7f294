// The handles the library gives its callers: DeviceHandle (a device name),
// ApplicationHandle {the DeviceHandle it was made through, the application
// name} and ContainerHandle {the ApplicationHandle it was made through, the
// container name}. Application and container handles share one record
// layout, so one close operation frees either and CopyHandleName reads the
// name of either.
//
// What a caller holds is the record's number (device/handle_table.h), not
// its address. Every function looks the number up in the table of the kind
// it needs before it reads anything, and fails with CKR_ARGUMENTS_BAD
// (returned as SAR_INVALIDPARAMERR) for a null, closed, foreign or random
// value, or one of another kind. Closing removes the record from its table;
// its number is never handed out again.
//
// An application or container handle refers to the handle it was made
// through by that handle's number: once the device handle is disconnected
// (or the application handle closed), the handles made through it fail with
// CKR_ARGUMENTS_BAD, though they can still be closed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "device/handle_table.h"
#include "skf.h"

// The device handle: the name of one device, as SKF_ConnectDev accepted it.
struct DeviceHandle {
    DeviceHandle(HandleNumber handleNumber, uint64_t handleIssue, std::string deviceName);
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    const HandleNumber number;  // what the caller holds
    const uint64_t issue;       // which record of that number
    std::string name;
};

// The record shared by application and container handles: the number and
// issue of the handle it was made through (referred to, not owned), then a
// name.
struct NamedHandleRecord {
    NamedHandleRecord(HandleNumber handleNumber, uint64_t handleIssue, HandleNumber madeThrough,
                      uint64_t madeThroughIssue, std::string recordName);
    NamedHandleRecord(const NamedHandleRecord&) = delete;
    NamedHandleRecord& operator=(const NamedHandleRecord&) = delete;

    const HandleNumber number;  // what the caller holds
    const uint64_t issue;       // which record of that number
    const HandleNumber through;
    const uint64_t throughIssue;
    std::string name;
};

// A record of one kind, with the type of the handle it was made through.
template <HandleKind Kind, class Through>
struct NamedHandle : NamedHandleRecord {
    static constexpr HandleKind kKind = Kind;
    NamedHandle(HandleNumber handleNumber, uint64_t handleIssue, const Through& madeThrough,
                std::string recordName)
        : NamedHandleRecord(handleNumber, handleIssue, madeThrough.number, madeThrough.issue,
                            std::move(recordName)) {}
};

using ApplicationHandle = NamedHandle<HandleKind::Application, DeviceHandle>;
// Made by the container functions (SKF_CreateContainer, SKF_OpenContainer);
// freed by the close operation shared with SKF_CloseApplication (both
// SKF_CloseApplication and SKF_CloseContainer live in
// device/application_api.cpp).
using ContainerHandle = NamedHandle<HandleKind::Container, ApplicationHandle>;

// New handles: the record is made in its table and its number returned as
// the HANDLE value for the caller. CKR_HOST_MEMORY when the kind's numbers
// are used up.
HANDLE NewDeviceHandle(std::string deviceName);
HANDLE NewApplicationHandle(const DeviceHandle& madeThrough, std::string applicationName);
HANDLE NewContainerHandle(const ApplicationHandle& madeThrough, std::string containerName);

// The kind checks: the live record of that kind behind the handle, else
// CKR_ARGUMENTS_BAD (a null handle included).
DeviceHandle& CheckDeviceHandle(HANDLE handle);
ApplicationHandle& CheckApplicationHandle(HANDLE handle);
ContainerHandle& CheckContainerHandle(HANDLE handle);
// An application or a container handle, for the operations that take either.
NamedHandleRecord& CheckNamedHandle(HANDLE handle);

// Following the chain, each link looked up: the device handle an application
// handle was made through, and the application handle of a container handle
// (CKR_ARGUMENTS_BAD once that one is closed).
DeviceHandle& DeviceOf(const ApplicationHandle& application);
ApplicationHandle& ApplicationOf(const ContainerHandle& container);
// The device name at the end of the chain of an application or container
// handle (a copy, so it stays valid whatever the caller frees later).
std::string DeviceNameOf(const ApplicationHandle& application);
std::string DeviceNameOf(const ContainerHandle& container);

// A copy of the name of an application or container handle (the application
// name, or the container name).
std::string CopyHandleName(HANDLE handle);

// Free a checked handle record: it leaves its table, and its number names
// nothing from then on. FreeNamedHandle frees either named kind.
void FreeDeviceHandle(DeviceHandle* handle);
void FreeNamedHandle(NamedHandleRecord* handle);

// For tests: the handles of kind take serials 1 to lastSerial only, in one
// round, as where numbers are 32 bits wide, so that a test goes round the
// numbers in a few handles; RestoreHandleRange gives the kind its own range
// back (HandleTable::NarrowRange).
void NarrowHandleRange(HandleKind kind, uint32_t lastSerial);
void RestoreHandleRange(HandleKind kind);
