// Handle numbers and the tables of the live records behind them.
//
// A handle the library gives its callers is a number of the library, never
// the address of anything: the number is carried in the pointer value of
// HANDLE. Each kind has its own range, told by the leading bits of the low
// 32 bits of the number:
//
//   1xxx...  crypto handles (symmetric keys and digests), 2^31 - 2 numbers
//   01xx...  container handles, 2^30 - 1 numbers
//   001x...  application handles, 2^29 - 1 numbers
//   0001...  device handles, 2^28 - 1 numbers
//
// (0xFFFFFFFF, which 32-bit hosts know as INVALID_HANDLE_VALUE, is left out.)
// Within its range a kind counts up from 1. Where pointers are 64 bits wide,
// a kind whose range is used up starts it again with the next value of the
// upper 32 bits (a round), so a number is never handed out twice in a
// process. Where they are 32 bits wide there is one round only: the count
// goes round the range again from 1, passing over the numbers still live, so
// a closed number comes back only after every other number of its kind has
// been handed out or found live since it was handed out, and a process never
// runs out of numbers while it keeps fewer handles open than its kind has
// numbers (CKR_HOST_MEMORY when every number is live).
// Values whose low 32 bits are below 0x10000000, closed values and values
// of another kind name no record: the table says so before anything of a
// record is read.
//
// Each record also carries its issue: the count of records its table made
// before it. A number can come back on 32-bit builds; an issue never does,
// so a record that refers to another keeps its number and its issue, and a
// number that came back to a new record does not lead to it.
//
// A table is used only under ApiMutex (it has no lock of its own). Lookup is
// one hash-table probe without allocation. The nodes of removed records are
// kept by the table and reused for the next ones, so that a handle opened and
// closed over and over (a digest per message) costs no allocation of its node.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include <boost/pool/pool.hpp>

#include <p11-kit/pkcs11.h>

#include "skf.h"
#include "token/ck_exception.h"

enum class HandleKind { Device, Application, Container, Crypto };

// A handle number: as wide as a pointer, so that it fits HANDLE exactly.
using HandleNumber = uintptr_t;

// The numbers of one kind: prefix | serial, serial in [1, lastSerial]. The
// prefix is one bit; every bit above it is 0.
struct HandleRange {
    uint32_t prefix;
    uint32_t lastSerial;
};

constexpr HandleRange RangeOf(HandleKind kind) {
    return kind == HandleKind::Crypto        ? HandleRange{0x80000000u, 0x7FFFFFFEu}
           : kind == HandleKind::Container   ? HandleRange{0x40000000u, 0x3FFFFFFFu}
           : kind == HandleKind::Application ? HandleRange{0x20000000u, 0x1FFFFFFFu}
                                             : HandleRange{0x10000000u, 0x0FFFFFFFu};
}

// The HANDLE value that carries number, and back.
inline HANDLE HandleOfNumber(HandleNumber number) { return reinterpret_cast<HANDLE>(number); }

inline HandleNumber NumberOfHandle(HANDLE handle) { return reinterpret_cast<HandleNumber>(handle); }

namespace handle_table_detail {

// Blocks of one size, the first size asked for, kept for reuse until the
// store goes; blocks of other sizes come from the heap.
class NodeStore {
public:
    NodeStore() = default;
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;

    void* Allocate(std::size_t size) {
        if (!pool_) {
            pool_.reset(new boost::pool<>(size));
        }
        if (pool_->get_requested_size() != size) {
            return ::operator new(size);
        }
        void* block = pool_->malloc();
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
    void Deallocate(void* block, std::size_t size) noexcept {
        if (pool_ && pool_->get_requested_size() == size) {
            pool_->free(block);
        } else {
            ::operator delete(block);
        }
    }

private:
    std::unique_ptr<boost::pool<>> pool_;
};

// The allocator of a table's map: single nodes from the table's store, the
// bucket arrays from the heap.
template <class T>
struct NodeAllocator {
    using value_type = T;

    explicit NodeAllocator(NodeStore* nodeStore) noexcept : store(nodeStore) {}
    template <class U>
    NodeAllocator(const NodeAllocator<U>& other) noexcept : store(other.store) {}

    T* allocate(std::size_t n) {
        if (n == 1 && alignof(T) <= alignof(void*)) {
            return static_cast<T*>(store->Allocate(sizeof(T)));
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1 && alignof(T) <= alignof(void*)) {
            store->Deallocate(p, sizeof(T));
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }

    NodeStore* store;
};

template <class T, class U>
bool operator==(const NodeAllocator<T>& a, const NodeAllocator<U>& b) noexcept {
    return a.store == b.store;
}
template <class T, class U>
bool operator!=(const NodeAllocator<T>& a, const NodeAllocator<U>& b) noexcept {
    return a.store != b.store;
}

}  // namespace handle_table_detail

// The rounds of a range: the values the upper 32 bits of a number can count
// (none with 32-bit pointers).
constexpr uint64_t kLastHandleRound = sizeof(HandleNumber) > 4 ? UINT32_MAX : 0;

// The live records of one kind, each made with its own number and issue as
// the first constructor arguments and kept in place until removed. A record
// has the members number and issue.
template <class Record>
class HandleTable {
public:
    explicit HandleTable(HandleRange range, uint64_t lastRound = kLastHandleRound)
        : range_(range), lastRound_(lastRound),
          live_(0, std::hash<HandleNumber>(), std::equal_to<HandleNumber>(),
                NodeAllocator(&nodes_)) {}
    explicit HandleTable(HandleKind kind) : HandleTable(RangeOf(kind)) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A new record with the next number of the kind that is not live
    // (CKR_HOST_MEMORY when every number is). A number whose record could not
    // be made was handed to no one and is used for the next record.
    template <class... Args>
    Record& Add(Args&&... args) {
        // Every live number is passed over at most once, so the search ends.
        if (live_.size() >= uint64_t{range_.lastSerial} * (lastRound_ + 1)) {
            ThrowCkError(CKR_HOST_MEMORY);
        }
        for (;;) {
            if (nextSerial_ > range_.lastSerial) {
                round_ = round_ < lastRound_ ? round_ + 1 : 0;
                nextSerial_ = 1;
            }
            const HandleNumber number = RoundBits(round_) | range_.prefix | nextSerial_;
            // A live number keeps its record, and args are left as they were.
            const auto made =
                live_.try_emplace(number, number, issued_, std::forward<Args>(args)...);
            ++nextSerial_;
            if (made.second) {
                ++issued_;
                return made.first->second;
            }
        }
    }

    // The live record of number, else null.
    Record* Find(HandleNumber number) {
        // In the low 32 bits, the prefix bit and the bits above it must be
        // exactly the prefix.
        const uint32_t low = static_cast<uint32_t>(number);
        if ((low & ~(range_.prefix - 1)) != range_.prefix) {
            return nullptr;
        }
        const auto found = live_.find(number);
        return found != live_.end() ? &found->second : nullptr;
    }
    Record* Find(HANDLE handle) { return Find(NumberOfHandle(handle)); }
    // The live record of number if it is the one of that issue, else null.
    Record* Find(HandleNumber number, uint64_t issue) {
        Record* record = Find(number);
        return record != nullptr && record->issue == issue ? record : nullptr;
    }

    // Destroys the record of number; nothing when there is none.
    void Remove(HandleNumber number) { live_.erase(number); }

    std::size_t LiveCount() const { return live_.size(); }

    // For tests: serials 1 to lastSerial in one round, as if the range were
    // that small and numbers 32 bits wide, so that a test goes round it in a
    // few handles. RestoreRange gives the table its own range back and moves
    // its count past every serial handed out before, so that it does not
    // hand out again what it handed out before the narrowing.
    void NarrowRange(uint32_t lastSerial) {
        if (!narrowed_) {
            own_ = {range_.lastSerial, lastRound_, round_, nextSerial_};
            narrowed_ = true;
        }
        range_.lastSerial = lastSerial;
        lastRound_ = 0;
        own_.resumeSerial = std::max(own_.resumeSerial, lastSerial + 1);
    }
    void RestoreRange() {
        if (narrowed_) {
            range_.lastSerial = own_.lastSerial;
            lastRound_ = own_.lastRound;
            round_ = own_.round;
            nextSerial_ = own_.resumeSerial;
            narrowed_ = false;
        }
    }

private:
    static HandleNumber RoundBits(uint64_t round) {
        return static_cast<HandleNumber>(round << 16 << 16);
    }

    using Entry = std::pair<const HandleNumber, Record>;
    using NodeAllocator = handle_table_detail::NodeAllocator<Entry>;

    // What NarrowRange set aside.
    struct OwnRange {
        uint32_t lastSerial;
        uint64_t lastRound;
        uint64_t round;
        uint32_t resumeSerial;
    };

    HandleRange range_;
    uint64_t lastRound_;
    uint32_t nextSerial_ = 1;
    uint64_t round_ = 0;
    uint64_t issued_ = 0;
    bool narrowed_ = false;
    OwnRange own_{};
    // Before live_: made before the map and gone after it.
    handle_table_detail::NodeStore nodes_;
    std::unordered_map<HandleNumber, Record, std::hash<HandleNumber>, std::equal_to<HandleNumber>,
                       NodeAllocator>
        live_;
};
