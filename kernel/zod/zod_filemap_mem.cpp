#include "kernel/zod/zod_filemap_mem.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char* const OPEN_FAILED = "Couldn't open file handle for shared memory!";
const char* const SIZE_FAILED = "Couldn't create or open the shared memory!";
const char* const VIEW_FAILED = "Couldn't create view of shared memory!";

// Major and minor version of the map layout.
const Tiny MAP_MAJOR = 2;
const Tiny MAP_MINOR = 0;
const Tiny UNIT_LOG2 = 2;
// Chunk 0 holds at least the header area and leaves room for a second chunk.
const Tiny MIN_SIZE_LOG2 = 4;
const Tiny MAX_SIZE_LOG2 = 30;
// Units of at least 4 bytes keep every item's 32-bit words aligned.
const Tiny MIN_UNIT_LOG2 = 2;
const Tiny MAX_UNIT_LOG2 = 12;
// Chunk 0 of an existing map is at most as long as the largest we create.
const Tiny MAX_CHUNK0_BYTES_LOG2 = MAX_SIZE_LOG2 + UNIT_LOG2;

// Allocations `alloc_bytes` still makes before it fails; negative: no limit.
long allocations_left = -1;

[[noreturn]] void throw_map_error(const char* cond, const char* file_name, int err) {
    char buf[256];
    throw ZodException(cond, "Name: '%s' / Error: %s", file_name, zod_strerror(err, buf, sizeof(buf)));
}

[[noreturn]] void throw_map_error(const char* cond, const char* file_name, const char* text) {
    throw ZodException(cond, "Name: '%s' / Error: %s", file_name, text);
}

int open_chunk_file(const char* file_name) {
    // 0600: only the owner's processes share the map. O_NOFOLLOW: a planted
    // symbolic link must not redirect our writes; O_CLOEXEC: children
    // started with exec do not inherit the map.
    return open(file_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Best effort: on a file system without flock the checks run unlocked.
void lock_file(int fd, int op) {
    while (flock(fd, op) != 0 && errno == EINTR) {
    }
}

// The file's length, or -1 with errno set (EINVAL for anything but a
// regular file).
off_t file_length(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return st.st_size;
}

// Grows the file to `length` bytes when it is shorter; never shortens it, as
// other processes may map more of it. A file that must grow is measured again
// under an exclusive lock (unless the caller holds it), so that a concurrent
// grower is never undone by our truncation. 0, or an errno.
int grow_file(int fd, off_t length, bool locked) {
    off_t have = file_length(fd);
    if (have < 0)
        return errno;
    if (have >= length)
        return 0;
    if (!locked)
        lock_file(fd, LOCK_EX);
    int err = 0;
    have = file_length(fd);
    if (have < 0)
        err = errno;
    else if (have < length && ftruncate(fd, length) != 0)
        err = errno;
    if (!locked)
        lock_file(fd, LOCK_UN);
    return err;
}

// The chunk file name on the C heap: reader threads that need a chunk may
// not have registered with the library's allocator.
std::string chunk_path(const char* map_name, Large k) {
    return std::string(map_name) + "#" + std::to_string(k) + ".zds";
}

int verbose_flag() {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    return verbose;
}

// Holds a ZodLock for a scope; expand_chunk may throw while holding it.
class LockScope {
public:
    explicit LockScope(ZodLock* lock) : held(lock) { held->lock(); }
    ~LockScope() { held->unlock(); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    ZodLock* held;
};

}  // namespace

// ---- items ----

Large SharedItem::magic() {
    return static_cast<Large>(magic_number(""));
}

void SharedItem::init(Large item_magic, size_t byte_size) volatile {
    std::memset(const_cast<SharedItem*>(this), 0, byte_size);
    itemMagic = item_magic;
}

Large FileMapMemMan::magic() {
    return static_cast<Large>(magic_number("MEMAN"));
}

void FileMapMemMan::init(FileMapVersion version) volatile {
    if (version.vMagic == 0) {
        shared_store_release(&itemMagic, SharedItem::magic());
        return;
    }
    memVersion.vMagic = version.vMagic;
    memNext = 0;
    // Release: the version and memNext are in place before the tag says
    // the header is valid.
    shared_store_release(&itemMagic, magic());
}

// ---- chunks ----

FileMapChunk::FileMapChunk(const char* file_name, Large size, Large alloc_log2)
    : fileHandle(-1), allocLog2(alloc_log2), viewSize(0), viewAddress(nullptr) {
    fileHandle = open_chunk_file(file_name);
    if (fileHandle < 0)
        throw_map_error(OPEN_FAILED, file_name, errno);
    off_t length = static_cast<off_t>(size) << alloc_log2;
    int err = grow_file(fileHandle, length, false);
    if (err != 0) {
        close(fileHandle);
        throw_map_error(SIZE_FAILED, file_name, err);
    }
    void* view = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fileHandle, 0);
    if (view == MAP_FAILED) {
        err = errno;
        close(fileHandle);
        throw_map_error(VIEW_FAILED, file_name, err);
    }
    viewAddress = static_cast<volatile char*>(view);
    viewSize = size;
    if (verbose_flag())
        ZodReporter::use_default()->printf(
            "[IU_VERBOSE] Instant file mapped shared memory (%s) virtual start address %p with %u units", file_name,
            view, size);
}

FileMapChunk::~FileMapChunk() {
    if (viewSize != 0)
        munmap(const_cast<char*>(viewAddress), static_cast<size_t>(viewSize) << allocLog2);
    if (fileHandle >= 0)
        close(fileHandle);
}

// ---- the map ----

ZodFileMapMem::ZodFileMapMem(const char* name, Large size)
    : fileName(memAt.attach(name)),
      iniSize(0),
      iniLog2(0),
      allocLog2(UNIT_LOG2),
      atPoint(0),
      iniMode(FileMapMode::Mapped),
      chunkArr{},
      numChunks(0),
      chunkLock(new ZodLock()),
      memMngr(nullptr) {
    Tiny log2 = size == 0 ? 0 : static_cast<Tiny>(31 - __builtin_clz(size));
    if (log2 < MIN_SIZE_LOG2)
        log2 = MIN_SIZE_LOG2;
    if (log2 > MAX_SIZE_LOG2)
        log2 = MAX_SIZE_LOG2;
    iniLog2 = log2;
    iniSize = 1u << log2;

    ZodAttach at;
    const char* name0 = chunk_name(0, &at);
    // The header decides chunk 0's size, so it is read before anything is
    // sized; the lock keeps two openers from both initialising it.
    int fd = open_chunk_file(name0);
    if (fd < 0) {
        int err = errno;
        delete chunkLock;
        throw_map_error(OPEN_FAILED, name0, err);
    }
    try {
        lock_file(fd, LOCK_EX);
        bool exists = read_existing_header(fd);
        // Sized here under the held lock: the chunk's own descriptor then
        // finds it long enough and does not lock again.
        int err = grow_file(fd, static_cast<off_t>(iniSize) << allocLog2, true);
        if (err != 0)
            throw_map_error(SIZE_FAILED, name0, err);
        expand_chunk(0);
        memMngr = map_offset<FileMapMemMan>(0);
        if (!exists) {
            memMngr->init(FileMapVersion(MAP_MAJOR, MAP_MINOR, allocLog2, iniLog2));
            reserve_bytes(HEADER_BYTES, 8);
            iniMode = FileMapMode::New;
        }
    } catch (...) {
        close(fd);
        for (int k = MAX_CHUNKS - 1; k >= 0; k--)
            delete chunkArr[k];
        delete chunkLock;
        throw;
    }
    close(fd);  // drops the lock
}

ZodFileMapMem::~ZodFileMapMem() {
    for (int k = 0; k < MAX_CHUNKS; k++)
        delete chunkArr[k];
    delete chunkLock;
}

bool ZodFileMapMem::read_existing_header(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(FileMapMemMan)))
        return false;
    // Bytes 4 to 7: the tag; 10 and 11: the unit and size logarithms.
    unsigned char head[sizeof(FileMapMemMan)];
    if (pread(fd, head, sizeof(head), 0) != static_cast<ssize_t>(sizeof(head)))
        return false;
    Large tag;
    std::memcpy(&tag, head + offsetof(SharedItem, itemMagic), sizeof(tag));
    if (tag != FileMapMemMan::magic())
        return false;
    FileMapVersion::Version v{head[8], head[9], head[10], head[11]};
    if (v.sizeLog < MIN_SIZE_LOG2 || v.sizeLog > MAX_SIZE_LOG2 || v.allocLog < MIN_UNIT_LOG2 ||
        v.allocLog > MAX_UNIT_LOG2 || v.sizeLog + v.allocLog > MAX_CHUNK0_BYTES_LOG2) {
        ZodAttach at;
        throw_map_error(SIZE_FAILED, chunk_name(0, &at), "invalid map header");
    }
    iniLog2 = v.sizeLog;
    iniSize = 1u << v.sizeLog;
    allocLog2 = v.allocLog;
    return true;
}

const char* ZodFileMapMem::chunk_name(Large k, ZodAttach* at) const {
    ZodAttach tmp;
    const char* numbered = strjoin(fileName, strfrom(static_cast<VInt>(k), 10, &tmp), '#', &tmp);
    return strjoin(numbered, "zds", '.', at);
}

Large ZodFileMapMem::expand_chunk(Large k) {
    LockScope scope(chunkLock);
    Large n = numChunks;
    if (k != 0 && k < n)
        return n;
    Large target = k == 0 ? n : k;
    Large last = 31u - iniLog2;  // offsets stay below 2^32 - S
    if (target > last)
        target = last;
    for (Large j = n; j <= target; j++) {
        FileMapChunk* chunk = new FileMapChunk(chunk_path(fileName, j).c_str(), iniSize << j, allocLog2);
        // Release: readers that find the entry see a complete chunk.
        __atomic_store_n(&chunkArr[j], chunk, __ATOMIC_RELEASE);
        __atomic_store_n(&numChunks, j + 1, __ATOMIC_RELEASE);
    }
    return numChunks;
}

FileMapChunk* ZodFileMapMem::map_chunk(Large k) {
    expand_chunk(k);
    FileMapChunk* chunk = __atomic_load_n(&chunkArr[k], __ATOMIC_ACQUIRE);
    if (chunk == nullptr) {
        ZodAttach at;
        throw_map_error(VIEW_FAILED, chunk_name(k, &at), "offset beyond the map");
    }
    return chunk;
}

void ZodFileMapMem::fail_allocations_after(long n) {
    __atomic_store_n(&allocations_left, n < 0 ? -1 : n, __ATOMIC_RELAXED);
}

Large ZodFileMapMem::alloc_bytes(Large byte_size, Tiny byte_align) {
    // Relaxed: a test sets the hook before it allocates.
    long left = __atomic_load_n(&allocations_left, __ATOMIC_RELAXED);
    while (left >= 0) {
        if (left == 0)
            return FM_NONE;
        if (__atomic_compare_exchange_n(&allocations_left, &left, left - 1, false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            break;
    }
    return reserve_bytes(byte_size, byte_align);
}

Large ZodFileMapMem::reserve_bytes(Large byte_size, Tiny byte_align) {
    const VUint unit = VUint{1} << allocLog2;
    const VUint n = (byte_size + unit - 1) >> allocLog2;
    VUint a = (byte_align + unit - 1) >> allocLog2;
    if (a == 0)
        a = 1;
    // end + S must fit in 32 bits.
    const VUint max_end = VUint{0xFFFFFFFFu} - iniSize;
    for (;;) {
        // Acquire pairs with the compare-and-swap of other allocators; the
        // swap below checks the value anyway.
        Large old = shared_load_acquire(&memMngr->memNext);
        VUint start = (old + a - 1) / a * a;
        VUint end = start + n;
        if (end > max_end)
            return FM_NONE;
        Large j = chunk_from(static_cast<Large>(start)) + 1;
        VUint limit = (static_cast<VUint>(iniSize) << j) - iniSize;
        while (end > limit) {
            start = limit;
            end = limit + n;
            if (end > max_end)
                return FM_NONE;
            j++;
            limit = (static_cast<VUint>(iniSize) << j) - iniSize;
        }
        // A full barrier (sequentially consistent compare-and-swap): two
        // allocators in any processes never get overlapping units.
        if (zod_compare_and_swap(&memMngr->memNext, static_cast<Large>(end), old) == old)
            return static_cast<Large>(start);
    }
}

Large ZodFileMapMem::create_item_bytes(Large byte_size, Tiny byte_align) {
    Large at = alloc_bytes(byte_size, byte_align);
    if (at == FM_NONE)
        return FM_NONE;
    volatile SharedItem* prev = map_offset<SharedItem>(atPoint);
    shared_store_release(&prev->nextItem, at);
    atPoint = at;
    return at;
}

Large ZodFileMapMem::attach_item_bytes(Large item_magic, Large byte_size) {
    volatile SharedItem* cur = map_offset<SharedItem>(atPoint);
    Large next = shared_load_acquire(&cur->nextItem);
    if (next == atPoint) {
        ZodReporter::use_default()->ev_wprintf("Trying to attach an item behind the last item in shared memory.\n");
        return FM_NONE;
    }
    // Items follow each other in allocation order, so a link that points
    // backwards or outside the allocated units is not an item of this chain.
    bool inside = next > atPoint && holds(next, byte_size);
    if (!inside || shared_load_acquire(&map_offset<SharedItem>(next)->itemMagic) != item_magic) {
        ZodReporter::use_default()->ev_wprintf("Unexpected shared memory item signature.\n");
        return FM_NONE;
    }
    atPoint = next;
    return next;
}

bool ZodFileMapMem::holds(Large offset, VUint byte_size) const {
    VUint units = (byte_size + (VUint{1} << allocLog2) - 1) >> allocLog2;
    if (units == 0)
        units = 1;
    VUint end = static_cast<VUint>(offset) + units;
    // The same bounds alloc_bytes keeps: end + S fits in 32 bits, and the
    // units lie in the chunk of their first one.
    if (offset == FM_NONE || end > get_mem_next() || end > VUint{0xFFFFFFFFu} - iniSize)
        return false;
    Large k = chunk_from(offset);
    return end <= (static_cast<VUint>(iniSize) << (k + 1)) - iniSize;
}

int ZodFileMapMem::commit() {
    if (verbose_flag())
        ZodReporter::use_default()->printf("[IU_VERBOSE] Last instant structure at %u", atPoint);
    volatile SharedItem* item = map_offset<SharedItem>(atPoint);
    if (iniMode == FileMapMode::New) {
        // Release: every item of the chain is complete before it is closed.
        shared_store_release(&item->nextItem, atPoint);
        return 0;
    }
    return shared_load_acquire(&item->nextItem) == atPoint ? 0 : -1;
}

bool ZodFileMapMem::is_unfinished() {
    Large at = 0;
    for (;;) {
        Large next = shared_load_acquire(&map_offset<SharedItem>(at)->nextItem);
        if (next == 0)
            return at != 0 || get_mem_next() > header_units();
        // Links only point forward inside the allocated units, so the walk
        // ends.
        if (next <= at || !holds(next, sizeof(SharedItem)))
            return false;
        at = next;
    }
}

void ZodFileMapMem::restart_unfinished() {
    // No unit lies past the last chunk (2^32 - S), whatever the header says.
    const VUint space = (VUint{1} << 32) - iniSize;
    VUint end = get_mem_next();
    if (end > space)
        end = space;
    for (VUint pos = header_units(); pos < end;) {
        Large k = chunk_from(static_cast<Large>(pos));
        VUint base = chunk_base(k);
        VUint stop = base + chunk_size(k);
        if (stop > end)
            stop = end;
        // A torn or damaged header may claim units far past the chunk files
        // on disk. Only bytes a file holds need clearing (a missing chunk,
        // and the bytes past a file's end, read as zeros once grown), and a
        // punched hole clears them without touching every page.
        std::string path = chunk_path(fileName, k);
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT)
                throw_map_error(OPEN_FAILED, path.c_str(), errno);
            pos = stop;
            continue;
        }
        off_t have = file_length(fd);
        off_t from = static_cast<off_t>(pos - base) << allocLog2;
        off_t to = static_cast<off_t>(stop - base) << allocLog2;
        if (to > have)
            to = have;
        bool cleared = to <= from || fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) == 0;
        close(fd);
        if (!cleared)
            std::memset(const_cast<char*>(map_address(static_cast<Large>(pos))), 0, static_cast<size_t>(to - from));
        pos = stop;
    }
    shared_store_release(&memMngr->nextItem, 0);
    shared_store_release(&memMngr->memNext, header_units());
    atPoint = 0;
    iniMode = FileMapMode::New;
}

void ZodFileMapMem::take_new() {
    // A header torn before its units were reserved (or damaged) would have
    // the first item allocated over its own words.
    if (get_mem_next() < header_units())
        shared_store_release(&memMngr->memNext, header_units());
    iniMode = FileMapMode::New;
}

void ZodFileMapMem::reset() {
    memMngr->init(FileMapVersion(0));
}
