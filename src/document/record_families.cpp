// Record families: the storage of effect instances and envelopes that the
// records fill, the point-list, effect-list and timbre-type records, and
// RecordInput, the checked reader every record of the document file goes
// through. The note-body record is in note_body_record.cpp.
//
// Point-list record (one ParameterEnvelope):
//   uint32 count; 0 when there is no envelope, no point or kMaxEnvelopePoints
//          or more, and nothing follows
//   count x (float32 time, float32 value)
//   v >= 112: float32 level, uint16 n (0xFFFF in memory as 0), n x uint16 items
// Effect-list record:
//   uint8 count (0..255), then per instance, current layout:
//   uint64 key (uint16 type, uint16 sound id high part, int32 id)
//   uint8 p = effectParameterCount(type); p x (float32 value, point list)
//   regions only: uint16 flag (1: uint16 n, n x uint16 layer ids), float32 start, float32 end
//   float32 handle position 1, float32 handle position 2 (1/512 units in memory)
// Timbre type: uint16, the layer type of candidate 0 (v >= 101; older bodies
//   carry eight candidates of uint16 type, uint8, uint8, float32 score).
// History of the effect-instance record: below 102 older type codes; 103 the
//   64-bit key (before: uint32 type); 104 parameter count and point lists
//   (before: two float32 values and a uint32); 111 handle positions; 112
//   envelope level and item list.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "document/document_file.h"
#include "document/document_file_internal.h"
#include "document/document_internal.h"
#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/record_families.h"
#include "document/track_store.h"

// Arrays of points, items and layer ids go to and from the file as one block of memory, with no
// byte swapping per element. On a big-endian build that block would disagree with the values
// written singly through the LE helpers.
static_assert(std::endian::native == std::endian::little,
              "arrays are stored as their little-endian memory image");
// readPointList and writePointList take the byte length of a list as the point count times this
// size. Padding or an extra field in EnvelopePoint would shift everything that follows the list in
// the record.
static_assert(sizeof(EnvelopePoint) == 8, "points are stored as two float32");

namespace {

// Handle positions of a new instance until the view has moved one.
constexpr float kDefaultHandlePosition1 = 17.72f;
constexpr float kDefaultHandlePosition2 = 24.92f;
// Fixed point of the handle positions: 9 fraction bits.
constexpr float kHandleUnits = 512.0f;

// The two old flag groups of a body become effects (data versions below 95).
constexpr uint16_t kOldFlagReverbA = 0x80;
// The three reverb bits are not adjacent in the flags, so appendOldBodyFlagEffects tests them one
// by one and gives them the weights 1 (A), 2 (B) and 4 (C).
constexpr uint16_t kOldFlagReverbB = 0x02;
constexpr uint16_t kOldFlagReverbC = 0x08;
// Adds 4 to the two-bit number held in bits 8 and 9 of the flags, which gives the range 0..7; 0
// means no harmony effect.
constexpr uint16_t kOldFlagHarmonyHigh = 0x01;
// Reverb amount per unit of the three reverb bits, and its second value.
constexpr float kOldReverbStep = 0.04f;
// Does not depend on the bits: the same second value is stored for every reverb amount from 1 to
// 7.
constexpr float kOldReverbSecond = 3.0f;
// Harmony values of r = 1..7 (index r - 1).
constexpr float kOldHarmonyValues[7][2] = {
    {3.0f, -3.0f}, {3.0f, -3.0f}, {4.0f, -1.0f}, {5.0f, -1.0f},
    {1.0f, 0.0f},  {0.0f, 0.0f},  {2.0f, 1.0f},
};

// First values of the old Quantize Pitch variants (data versions below 88).
constexpr float kOldPitchModeValues[3] = {100.0f, 1.0f, 100.0f};
// Indexed, like the values above, by the extra uint32 of the old record. The entries are old type
// codes: 250 and 251 still go through convertOldEffectType and end as 3 and 4, while 2 stays 2.
constexpr uint16_t kOldPitchModeTypes[3] = {2, 250, 251};

// Rounds to the nearest 1/512 and clamps to what a uint16 holds. Position 1.0 gives 512.5, cut to
// 512; position 128.0 gives 65536.5 and is held at 65535. The clamps come before the cast because
// converting an out-of-range float to an integer is undefined.
uint16_t handleUnits(float position) {
    const float scaled = position * kHandleUnits + 0.5f;
    // Written as a negated comparison because each comparison with NaN is false; a plain scaled <=
    // 0 would let NaN through to the cast.
    if (!(scaled > 0.0f)) {
        return 0;   // also NaN
    }
    return scaled >= 65535.0f ? uint16_t{65535} : static_cast<uint16_t>(scaled);
}

void currentHandlePositions(uint16_t* first, uint16_t* second) {
    float a = kDefaultHandlePosition1;
    float b = kDefaultHandlePosition2;
    // The hook is optional. It receives the defaults through the pointers, so a value it leaves
    // alone stays at the default.
    if (gDocumentFileHooks.effectHandlePositions) {
        gDocumentFileHooks.effectHandlePositions(&a, &b);
    }
    *first = handleUnits(a);
    *second = handleUnits(b);
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
// The points and items belong to the envelope and have to go before it.
void freeEnvelope(ParameterEnvelope*& envelope) {
    if (envelope == nullptr) {
        return;
    }
    std::free(envelope->points);
    std::free(envelope->items);
    std::free(envelope);
    envelope = nullptr;
}

// count has to be the number of records the array was made with, as each record may own an
// envelope. Envelopes are freed for pooled arrays too; only the array itself is left in place,
// since it lies inside a pool block and was not returned by the allocator.
void freeParameterArray(EffectParameter*& parameters, int32_t count) {
    if (parameters == nullptr) {
        return;
    }
    for (int32_t j = 0; j < count; ++j) {
        freeEnvelope(parameters[j].envelope);
    }
    if (!isPooledEffectParameterArray(parameters)) {
        std::free(parameters);
    }
    parameters = nullptr;
}

// Keeps the current and the saved value equal, as a freshly loaded instance needs. An index at or
// above the parameter count is ignored, so callers may pass a second value for a type that has one
// parameter.
void setParameter(EffectInstance& instance, int32_t j, float value) {
    if (j < instance.parameterCount) {
        instance.parameters[j].value = value;
        instance.savedParameters[j].value = value;
    }
}

// An instance made from old body flags: two parameters, not placed.
bool appendOldFlagEffect(NoteBody& body, uint16_t type, float first, float second) {
    // No parallel list is passed: effects of a body have no layer lists, unlike regions.
    if (!growEffectInstanceList(&body.effects, nullptr, body.effectCount, &body.effectCapacity,
                                1)) {
        return true;   // the list is full or short of memory: the instance is left out
    }
    EffectInstance& instance = body.effects[body.effectCount];
    // Clears the entry before allocEffectParameters, which first frees whatever the instance
    // points to. Leftover pointers from a moved instance would otherwise be freed a second time.
    instance = EffectInstance{};
    instance.key.type = type;
    if (!allocEffectParameters(&instance, effectParameterCount(type))) {
        return false;
    }
    setParameter(instance, 0, first);
    setParameter(instance, 1, second);
    instance.start = -1.0f;
    instance.end = -1.0f;
    currentHandlePositions(&instance.handlePosition1, &instance.handlePosition2);
    // Raised last, so an entry whose parameters could not be allocated is not counted as part of
    // the list.
    ++body.effectCount;
    return true;
}

// One effect instance into a zeroed entry. entry is the instance's parallel
// layer list (regions) or nullptr.
bool readEffectInstance(RecordInput& input, EffectInstance& instance, LayerIdList* entry,
                        int32_t kind, int32_t version) {
    int32_t parameterCount = 0;
    int32_t storedCount = 0;
    if (version >= 103) {
        const uint64_t key = input.u64();
        // The key is unpacked from the low end: bits 0..15 type, 16..31 high part of the sound id,
        // 32..63 id. writeEffectList packs it in the same order.
        instance.key.type = static_cast<uint16_t>(key);
        instance.key.soundIdHigh = static_cast<uint16_t>(key >> 16);
        instance.key.id = static_cast<int32_t>(static_cast<uint32_t>(key >> 32));
        if (version >= 104) {
            storedCount = input.u8();
        }
        // The larger count wins. A record with 2 stored parameters for a type that now has 3 gets
        // a third one at 0; a record with more than the type needs keeps the surplus in memory, so
        // the reads below stay aligned with the file.
        parameterCount = std::max(storedCount, effectParameterCount(instance.key.type));
    } else {
        instance.key.type = static_cast<uint16_t>(input.u32());
        parameterCount = effectParameterCount(convertOldEffectType(instance.key.type));
    }
    // Tested before allocating, because after a failed read the counts are only the zeros the
    // reader hands back.
    if (input.failed || parameterCount > kMaxEffectParameters) {
        return input.fail();
    }
    if (!allocEffectParameters(&instance, parameterCount)) {
        return false;
    }
    // Stays at -1 unless the record is a region of version 104 or later, which stores its own span
    // further down.
    instance.start = -1.0f;
    instance.end = -1.0f;
    currentHandlePositions(&instance.handlePosition1, &instance.handlePosition2);

    if (version >= 104) {
        // A writer stores p values, each with its envelope; the rest start at 0.
        for (int32_t j = 0; j < storedCount; ++j) {
            // The value and its point list alternate in the file, so they have to be read in
            // pairs. The envelope goes to the current parameters only; savedParameters receives
            // just the value.
            setParameter(instance, j, input.f32());
            if (!readPointList(input, &instance.parameters[j].envelope, version)) {
                return false;
            }
        }
        if (kind == kEffectListRegions) {
            const uint16_t flag = input.u16();
            // A layer list needs a place to go: a record that carries one fails when the caller
            // passed no parallel array. Flags other than 0 and 1 fail as well, since the length of
            // what follows would be unknown.
            if (flag > 1 || (flag == 1 && entry == nullptr)) {
                return input.fail();
            }
            if (flag == 1) {
                const uint16_t n = input.u16();
                // Checks the announced length against what is left of the record before memory is
                // taken for it.
                if (!input.has(uint64_t{n} * 2)) {
                    return input.fail();
                }
                // An empty list that exists stays one, so that it is written back alike.
                entry->ids = allocateArray<uint16_t>(n);
                if (entry->ids == nullptr) {
                    return false;
                }
                input.read(entry->ids, uint64_t{n} * 2);
                entry->count = n;
            }
            instance.start = input.f32();
            instance.end = input.f32();
        }
    } else {
        // Holds the code as stored. key.type may be replaced a few lines below, and the branches
        // that choose the use of the extra value must still compare with the stored one.
        const uint16_t type = instance.key.type;
        setParameter(instance, 0, input.f32());
        // Read even when the type has a single parameter, because the old layout has both floats
        // and the extra uint32 in every record.
        const float second = input.f32();
        if (parameterCount >= 2) {
            setParameter(instance, 1, second);
        }
        // What this word means depends on the type and version: a variant number, an integer
        // second parameter, or the bit pattern of a float second parameter. For the types not
        // tested below it is read only to move past it.
        const uint32_t extra = input.u32();
        if (version < 102) {
            // The variant number selects the type: extra 1 turns 2 into 250, which the conversion
            // at the end turns into 3. Below version 88 the stored first value is also replaced,
            // here by 1.0.
            if (type == 2 && extra < 3) {
                instance.key.type = kOldPitchModeTypes[extra];
                if (version < 88) {
                    setParameter(instance, 0, kOldPitchModeValues[extra]);
                }
            } else if ((type == 6 || type == 10 || type == 12) && parameterCount == 2) {
                // The codes 6, 10 and 12 become 8, 12 and 14 in the conversion below, so this
                // branch and the ones for version 102 and later treat the same three types. Type
                // 14 differs: its integer here is a float bit pattern there.
                setParameter(instance, 1, static_cast<float>(extra));
            }
        } else if ((type == 8 || type == 12) && parameterCount == 2) {
            setParameter(instance, 1, static_cast<float>(extra));
        } else if (type == 14 && parameterCount == 2) {
            setParameter(instance, 1, std::bit_cast<float>(extra));
        }
    }
    // Older records keep the positions set from currentHandlePositions above.
    if (version >= 111) {
        instance.handlePosition1 = handleUnits(input.f32());
        instance.handlePosition2 = handleUnits(input.f32());
    }
    // Runs after the values are read, since the branches above compare old type codes. Below
    // version 94 code 8 becomes 9 with its value unchanged, while from 94 to 101 it becomes 10
    // through the table.
    if (version < 102) {
        if (version < 94 && instance.key.type == 8) {
            instance.key.type = 9;
        } else if (instance.key.type != 2) {
            instance.key.type = convertOldEffectType(instance.key.type);
            // Only stored code 7 arrives here as 9, and its first value changes sign: 2.0 becomes
            // -2.0. The saved copy is turned as well so that the two stay equal. There are no
            // envelopes to turn, because point lists begin with version 104.
            if (instance.key.type == 9 && instance.parameterCount > 0) {
                instance.parameters[0].value = -instance.parameters[0].value;
                instance.savedParameters[0].value = -instance.savedParameters[0].value;
            }
        }
    }
    // One check covers the reads above that were not tested singly, since a failure stays recorded
    // in the input.
    return !input.failed;
}

}  // namespace

// ---------------------------------------------------------------------------
// RecordInput
// ---------------------------------------------------------------------------

bool RecordInput::take(uint64_t bytes) {
    // Bytes are charged to the record before they are read, so a damaged count is refused here and
    // cannot pull in data that belongs to the next record.
    if (!has(bytes)) {
        return fail();
    }
    bytesLeft -= bytes;
    return true;
}

uint8_t RecordInput::u8() {
    uint8_t value = 0;
    if (take(1) && readBytes(file, &value, 1) != 0) {
        fail();
        return 0;
    }
    return value;
}

// A read that take refuses yields 0 and leaves the file position alone. Callers have to look at
// failed to tell that from a stored 0.
uint16_t RecordInput::u16() { return take(2) ? static_cast<uint16_t>(readU16LE(file)) : 0; }
uint32_t RecordInput::u32() { return take(4) ? readU32LE(file) : 0; }
uint64_t RecordInput::u64() { return take(8) ? readU64LE(file) : 0; }
float RecordInput::f32() { return take(4) ? readFloatLE(file) : 0.0f; }
double RecordInput::f64() { return take(8) ? readDoubleLE(file) : 0.0; }

bool RecordInput::read(void* destination, uint64_t bytes) {
    // An empty read leaves the destination untouched, so it may be null, and reports whether the
    // input is still good.
    if (bytes == 0) {
        return !failed;
    }
    if (!take(bytes)) {
        return false;
    }
    return readBytes(file, destination, bytes) == 0 ? true : fail();
}

bool RecordInput::skip(uint64_t bytes) {
    if (!take(bytes)) {
        return false;
    }
    // The whole length was charged above; the loop only splits it into steps that fit the 32-bit
    // argument. 0x50000000 bytes go as 0x40000000 and then 0x10000000.
    while (bytes > 0) {
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0x40000000));
        if (skipBytes(file, step) != 0) {
            return fail();
        }
        bytes -= step;
    }
    return true;
}

// count is the buffer size in units, terminator included, and must be at least 1. With count 4,
// three units fit and a fourth before the 0x000D fails the record. A failure inside the loop
// leaves an empty string, not a partial one.
bool RecordInput::wideLine(char16_t* buffer, int32_t count) {
    int32_t length = 0;
    for (;;) {
        const uint16_t unit = u16();
        if (failed) {
            buffer[0] = 0;
            return false;
        }
        if (unit == 0x000D) {
            break;
        }
        if (length >= count - 1) {
            buffer[0] = 0;
            return fail();
        }
        buffer[length++] = unit;
    }
    buffer[length] = 0;
    // Consumed so that the next read starts after the line. If it is missing the result is false
    // although the buffer already holds the text.
    u16();   // the 0x000A after the 0x000D
    return !failed;
}

// Same size rule as wideLine, with a zero byte as the end. That byte is consumed too, so the next
// read starts right after the string.
bool RecordInput::cString(char* buffer, int32_t count) {
    int32_t length = 0;
    for (;;) {
        const uint8_t byte = u8();
        if (failed) {
            buffer[0] = 0;
            return false;
        }
        if (byte == 0) {
            break;
        }
        if (length >= count - 1) {
            buffer[0] = 0;
            return fail();
        }
        buffer[length++] = static_cast<char>(byte);
    }
    buffer[length] = 0;
    return true;
}

// Returns 0 both for an empty file and for a failure, so a caller cannot tell them apart. Asking
// through fstat leaves the read position where it is.
uint64_t openFileLength(FILE* file) {
    struct stat status {};
    if (file == nullptr || ::fstat(::fileno(file), &status) != 0 || status.st_size < 0) {
        return 0;
    }
    return static_cast<uint64_t>(status.st_size);
}

// ---------------------------------------------------------------------------
// Effect storage
// ---------------------------------------------------------------------------

uint16_t convertOldEffectType(uint16_t oldType) {
    // The codes 3 to 12 move up by two, to 5 to 14, which leaves 3 and 4 free for the former 250
    // and 251. 50 to 56 become 48 to 54. Any other code gives 0xFFFF.
    if (oldType <= 2) {
        return oldType;
    }
    if (oldType >= 3 && oldType <= 12) {
        return static_cast<uint16_t>(oldType + 2);
    }
    if (oldType >= 50 && oldType <= 56) {
        return static_cast<uint16_t>(oldType - 2);
    }
    switch (oldType) {
        case 57: return 16;
        case 250: return 3;
        case 251: return 4;
        default: return 0xFFFF;
    }
}

bool growEffectInstanceList(EffectInstance** list, LayerIdList** parallel, uint16_t count,
                            uint16_t* capacity, uint16_t number) {
    // Makes room for number more entries after count; count itself is left to the caller. Computed
    // in 32 bits so that the sum of two uint16 values cannot wrap.
    const int32_t needed = int32_t{count} + number;
    // A list may have been grown earlier without its parallel array. Then there is work to do even
    // though the instances have room, or the caller would index a null parallel list.
    const bool parallelMissing = parallel != nullptr && *parallel == nullptr && *capacity > 0;
    if (needed <= *capacity && *list != nullptr && !parallelMissing) {
        return true;
    }
    if (needed > kMaxEffectInstances) {
        return false;
    }
    if (number == 0 && *list != nullptr && !parallelMissing) {
        return true;
    }
    // Grows to exactly what is needed and does not shrink. Pointers and references into the old
    // array may be invalid after this call.
    const int32_t newCapacity = std::max<int32_t>(needed, *capacity);
    auto* grown = static_cast<EffectInstance*>(
        documentRealloc(*list, sizeof(EffectInstance) * static_cast<size_t>(newCapacity)));
    if (grown == nullptr) {
        return false;
    }
    // Only the new tail is cleared: going from 4 to 6 entries zeroes entries 4 and 5. With no list
    // yet the old size counts as 0, so the whole array is cleared whatever the capacity says.
    const int32_t oldCapacity = *list == nullptr ? 0 : *capacity;
    std::memset(static_cast<void*>(grown + oldCapacity), 0,
                sizeof(EffectInstance) * static_cast<size_t>(newCapacity - oldCapacity));
    *list = grown;
    if (parallel != nullptr) {
        // The parallel array has its own old size, because it may be created now while the
        // instance array already existed. The capacity is updated only once both arrays have the
        // new length.
        const int32_t oldParallel = *parallel == nullptr ? 0 : *capacity;
        auto* lists = static_cast<LayerIdList*>(
            documentRealloc(*parallel, sizeof(LayerIdList) * static_cast<size_t>(newCapacity)));
        if (lists == nullptr) {
            // The larger instance array is kept; the capacity still names the old size.
            return false;
        }
        std::memset(static_cast<void*>(lists + oldParallel), 0,
                    sizeof(LayerIdList) * static_cast<size_t>(newCapacity - oldParallel));
        *parallel = lists;
    }
    *capacity = static_cast<uint16_t>(newCapacity);
    return true;
}

namespace {

// The two pool blocks; set once, on the first use of each, and read by every
// thread that frees an instance.
std::atomic<EffectParameter*> gParameterPoolBlocks[kEffectParameterPoolCount];
// Rewound by resetEffectParameterPool and advanced by allocEffectParameters. It is not atomic, so
// both have to be called with a pool number on the main thread only.
int32_t gParameterPoolUsed[kEffectParameterPoolCount];   // records handed out; main thread

}  // namespace

// Decides by address whether an array may be passed to free. It covers the parameters and the
// saved half alike, as both are cut from the same block. The acquire load pairs with the release
// store in allocEffectParameters.
bool isPooledEffectParameterArray(const EffectParameter* parameters) {
    if (parameters == nullptr) {
        return false;
    }
    for (const std::atomic<EffectParameter*>& slot : gParameterPoolBlocks) {
        const EffectParameter* block = slot.load(std::memory_order_acquire);
        if (block != nullptr && parameters >= block &&
            parameters < block + kEffectParameterPoolRecords) {
            return true;
        }
    }
    return false;
}

// Takes back every record of the pool at once without visiting the instances. Instances still
// pointing into the pool must no longer be used, as later allocations clear and reuse their
// records, and envelopes they own have to be freed beforehand. Other pool numbers are ignored.
void resetEffectParameterPool(int32_t pool) {
    if (pool >= 1 && pool <= kEffectParameterPoolCount) {
        gParameterPoolUsed[pool - 1] = 0;
    }
}

// Frees what the instance held first, so it must be zeroed or valid on entry. Afterwards
// parameters and savedParameters have the same length. A pool number outside
// 1..kEffectParameterPoolCount means the heap.
bool allocEffectParameters(EffectInstance* instance, int32_t count, int32_t pool) {
    freeEffectInstance(instance);
    if (count < 0 || count > kMaxEffectParameters) {
        return false;
    }
    if (pool >= 1 && pool <= kEffectParameterPoolCount) {
        EffectParameter* block = gParameterPoolBlocks[pool - 1].load(std::memory_order_acquire);
        if (block == nullptr) {
            block = allocateZeroedArray<EffectParameter>(kEffectParameterPoolRecords);
            // Published only after the block has been zeroed, so a thread that sees the pointer in
            // isPooledEffectParameterArray sees a finished block. The block is then kept for good.
            gParameterPoolBlocks[pool - 1].store(block, std::memory_order_release);
        }
        int32_t& used = gParameterPoolUsed[pool - 1];
        // Both arrays come from one stretch: with used = 10 and count = 3 the parameters are
        // records 10 to 12, the saved ones 13 to 15, and used becomes 16. When the stretch does
        // not fit, or the block could not be allocated, the heap path below takes over.
        if (block != nullptr && used + 2 * count < kEffectParameterPoolRecords) {
            instance->parameters = block + used;
            instance->savedParameters = block + used + count;
            // Records may have been used before a reset, so they are cleared here; a stale
            // envelope pointer would otherwise look owned.
            std::memset(static_cast<void*>(block + used), 0,
                        sizeof(EffectParameter) * static_cast<size_t>(2 * count));
            used += 2 * count;
            instance->parameterCount = static_cast<uint8_t>(count);
            return true;
        }
    }
    EffectParameter* parameters = allocateZeroedArray<EffectParameter>(static_cast<size_t>(count));
    EffectParameter* saved = allocateZeroedArray<EffectParameter>(static_cast<size_t>(count));
    // The two arrays succeed or fail together. After a failure the instance stays empty, as it was
    // freed at the start.
    if (parameters == nullptr || saved == nullptr) {
        std::free(parameters);
        std::free(saved);
        return false;
    }
    instance->parameters = parameters;
    instance->savedParameters = saved;
    instance->parameterCount = static_cast<uint8_t>(count);
    return true;
}

bool reserveEnvelopePoints(ParameterEnvelope** envelope, uint32_t number) {
    // number counts points beyond pointCount, not beyond the capacity, and pointCount is left to
    // the caller. An envelope created here stays with the caller even if the points then cannot be
    // allocated.
    if (*envelope == nullptr) {
        auto* created = allocateZeroedArray<ParameterEnvelope>(1);
        if (created == nullptr) {
            return false;
        }
        // Lists from versions below 112 store no level, so for a new envelope they keep this 1.0.
        created->level = 1.0f;
        *envelope = created;
    }
    ParameterEnvelope& e = **envelope;
    const uint64_t needed = uint64_t{e.pointCount} + number;
    if (needed <= e.capacity) {
        return true;
    }
    // The limit is exclusive, in step with writePointList, which stores a list of
    // kMaxEnvelopePoints or more as empty.
    if (needed >= kMaxEnvelopePoints) {
        return false;
    }
    auto* points = static_cast<EnvelopePoint*>(
        documentRealloc(e.points, sizeof(EnvelopePoint) * static_cast<size_t>(needed)));
    if (points == nullptr) {
        return false;
    }
    // Clears only the added points; the existing ones were carried over by the reallocation.
    const uint32_t oldCapacity = e.points == nullptr ? 0 : e.capacity;
    std::memset(static_cast<void*>(points + oldCapacity), 0,
                sizeof(EnvelopePoint) * static_cast<size_t>(needed - oldCapacity));
    e.points = points;
    e.capacity = static_cast<uint32_t>(needed);
    return true;
}

void freeEffectInstance(EffectInstance* instance) {
    if (instance == nullptr) {
        return;
    }
    // The count is needed for both arrays, so it is reset last. The pointers are cleared on the
    // way, which makes a second call harmless.
    freeParameterArray(instance->parameters, instance->parameterCount);
    freeParameterArray(instance->savedParameters, instance->parameterCount);
    instance->parameterCount = 0;
}

void freeEffectInstanceList(EffectInstance** list, LayerIdList** parallel, uint16_t* count,
                            uint16_t* capacity) {
    // Entries beyond the count may be stale copies of moved instances.
    const uint16_t used = count != nullptr ? *count : (capacity != nullptr ? *capacity : 0);
    // Without a count pointer the capacity is used instead, and then the entries up to it must be
    // valid or zeroed. Instances are freed before the array because it holds the pointers to their
    // parameters and envelopes.
    if (list != nullptr && *list != nullptr) {
        for (uint16_t i = 0; i < used; ++i) {
            freeEffectInstance(&(*list)[i]);
        }
        std::free(*list);
        *list = nullptr;
    }
    if (parallel != nullptr && *parallel != nullptr) {
        for (uint16_t i = 0; i < used; ++i) {
            std::free((*parallel)[i].ids);
        }
        std::free(*parallel);
        *parallel = nullptr;
    }
    if (count != nullptr) {
        *count = 0;
    }
    if (capacity != nullptr) {
        *capacity = 0;
    }
}

// ---------------------------------------------------------------------------
// Point lists
// ---------------------------------------------------------------------------

void writePointList(FILE* file, const ParameterEnvelope* envelope) {
    // An envelope that cannot be stored becomes a single zero count, which readPointList takes as
    // no envelope. Nothing may follow that count, not even the level.
    if (envelope == nullptr || envelope->points == nullptr || envelope->pointCount == 0 ||
        envelope->pointCount >= kMaxEnvelopePoints) {
        writeU32LE(file, 0);
        return;
    }
    writeU32LE(file, envelope->pointCount);
    writeBytes(file, envelope->points, uint64_t{envelope->pointCount} * sizeof(EnvelopePoint));
    writeFloatLE(file, envelope->level);
    // 0xFFFF marks an item count that is not set, and a null array has nothing to store; both are
    // written as 0 so that the reader does not expect items.
    const uint16_t items =
        envelope->items == nullptr || envelope->itemCount == 0xFFFF ? 0 : envelope->itemCount;
    writeU16LE(file, items);
    writeBytes(file, envelope->items, uint64_t{items} * 2);
}

bool readPointList(RecordInput& input, ParameterEnvelope** envelope, int32_t version) {
    const uint32_t count = input.u32();
    if (input.failed) {
        return false;
    }
    // An empty list leaves an envelope that is already there as it was; it does not remove it.
    if (count == 0) {
        return true;
    }
    // The writer stores fewer than kMaxEnvelopePoints, so that nothing held in
    // memory is ever written as an empty list.
    if (count >= kMaxEnvelopePoints || !input.has(uint64_t{count} * sizeof(EnvelopePoint))) {
        return input.fail();
    }
    // reserveEnvelopePoints adds to the points held, so only the difference is asked for: 3 held
    // and 5 stored ask for 2. With 2 stored nothing is asked for, and pointCount drops to 2 below.
    const uint32_t held = *envelope != nullptr ? (*envelope)->pointCount : 0;
    if (!reserveEnvelopePoints(envelope, count > held ? count - held : 0)) {
        return false;
    }
    ParameterEnvelope& e = **envelope;
    input.read(e.points, uint64_t{count} * sizeof(EnvelopePoint));
    e.pointCount = count;
    if (version >= 112) {
        e.level = input.f32();
        const uint16_t n = input.u16();
        // Checked before the old items are freed, so a record that is too short does not cost the
        // envelope its items.
        if (!input.has(uint64_t{n} * 2)) {
            return input.fail();
        }
        std::free(e.items);
        e.items = nullptr;
        // Reset together with the pointer, so a failed allocation below leaves an envelope without
        // items, not a count for a missing array.
        e.itemCount = 0;
        if (n > 0) {
            e.items = allocateArray<uint16_t>(n);
            if (e.items == nullptr) {
                return false;
            }
            input.read(e.items, uint64_t{n} * 2);
            e.itemCount = n;
        }
    }
    return !input.failed;
}

// ---------------------------------------------------------------------------
// Effect lists
// ---------------------------------------------------------------------------

void writeEffectList(FILE* file, const EffectInstance* list, const LayerIdList* parallel,
                     uint16_t count, int32_t kind) {
    // A list that is missing or too long is stored as an empty one. The count goes into one byte,
    // so a larger one could not be represented.
    if (list == nullptr || count > kMaxEffectInstances) {
        writeFileByte(file, 0);
        return;
    }
    writeFileByte(file, count);
    for (uint16_t i = 0; i < count; ++i) {
        const EffectInstance& instance = list[i];
        const uint64_t key = uint64_t{instance.key.type} |
                             (uint64_t{instance.key.soundIdHigh} << 16) |
                             (uint64_t{static_cast<uint32_t>(instance.key.id)} << 32);
        writeU64LE(file, key);
        // The number written follows from the type, not from parameterCount. An instance that
        // holds fewer gets 0 values with empty lists for the rest, and surplus ones are not
        // stored, so the count byte and the data agree.
        const int32_t p = effectParameterCount(instance.key.type);
        writeFileByte(file, p);
        for (int32_t j = 0; j < p; ++j) {
            const bool held = instance.parameters != nullptr && j < instance.parameterCount;
            writeFloatLE(file, held ? instance.parameters[j].value : 0.0f);
            writePointList(file, held ? instance.parameters[j].envelope : nullptr);
        }
        if (kind == kEffectListRegions) {
            const LayerIdList* entry = parallel != nullptr ? &parallel[i] : nullptr;
            // The pointer decides, not the count: an existing list with no ids is stored as flag 1
            // and length 0, which readEffectInstance turns back into an existing empty list.
            if (entry != nullptr && entry->ids != nullptr) {
                writeU16LE(file, 1);
                writeU16LE(file, entry->count);
                writeBytes(file, entry->ids, uint64_t{entry->count} * 2);
            } else {
                writeU16LE(file, 0);
            }
            writeFloatLE(file, instance.start);
            writeFloatLE(file, instance.end);
        }
        // Dividing by 512 is exact in a float, so the units survive a round trip: 9073 is written
        // as 17.720703125 and handleUnits returns 9073 again.
        writeFloatLE(file, static_cast<float>(instance.handlePosition1) / kHandleUnits);
        writeFloatLE(file, static_cast<float>(instance.handlePosition2) / kHandleUnits);
    }
}

bool readEffectList(RecordInput& input, EffectInstance** list, LayerIdList** parallel,
                    uint16_t* count, uint16_t* capacity, int32_t kind, int32_t version) {
    // Appends to what the list already holds. A stored count of 0 succeeds and leaves the list as
    // it is.
    const uint8_t n = input.u8();
    if (input.failed) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    LayerIdList** lists = kind == kEffectListRegions ? parallel : nullptr;
    // Room for the whole record is made once, before the loop, so the references taken inside it
    // stay valid.
    if (!growEffectInstanceList(list, lists, *count, capacity, n)) {
        return false;
    }
    // Entries below this index were there before the record and are not touched by the roll-back.
    const uint16_t before = *count;
    for (uint8_t k = 0; k < n; ++k) {
        EffectInstance& instance = (*list)[*count];
        instance = EffectInstance{};
        LayerIdList* entry = lists != nullptr ? &(*lists)[*count] : nullptr;
        const bool read = readEffectInstance(input, instance, entry, kind, version);
        ++*count;   // counted even when it failed, so that the roll-back frees it
        if (!read) {
            // Undoes the whole record, including the entries that were read well, so the caller
            // sees either all of it or none. The layer lists are cleared as well as freed, because
            // a later read may reuse these slots. The larger capacity is kept.
            for (uint16_t i = before; i < *count; ++i) {
                freeEffectInstance(&(*list)[i]);
                if (lists != nullptr) {
                    std::free((*lists)[i].ids);
                    (*lists)[i] = LayerIdList{};
                }
            }
            *count = before;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Timbre types
// ---------------------------------------------------------------------------

void writeTimbreType(FILE* file, const NoteBody* body) {
    // A missing body still writes the two bytes, so the record length stays the same.
    writeU16LE(file, body != nullptr ? body->layerTypeSlots[0].type : kNoLayerType);
}

bool readTimbreCandidates(RecordInput& input, NoteBody* body, int32_t version) {
    // Merges two retired types into others, 2 into 1 and 5 into 4. Current records pass through it
    // as well.
    const auto mapOldType = [](uint16_t type) -> uint16_t {
        if (type == 2) {
            return 1;
        }
        return type == 5 ? uint16_t{4} : type;
    };
    if (version >= 101) {
        // Only the type is stored now, so the other fields of the first slot get fixed values and
        // the remaining slots are marked as having no type.
        body->layerTypeSlots[0] = LayerTypeSlot{mapOldType(input.u16()), 5, 0, 1.0f};
        for (int32_t s = 1; s < kLayerTypeSlotCount; ++s) {
            body->layerTypeSlots[s] = LayerTypeSlot{kNoLayerType, 0, 0, 0.0f};
        }
        return !input.failed;
    }
    for (LayerTypeSlot& slot : body->layerTypeSlots) {
        slot.type = input.u16();
        slot.value = input.u8();
        slot.secondByte = input.u8();
        slot.score = input.f32();
        // Needs the pitch track of the body, which therefore has to be filled before this call. A
        // single-value body without a type gets 20 when its value is above 3000 and 19 otherwise;
        // a missing track counts as 0 and gives 19.
        if (version >= 75 && version <= 82 && slot.type == kNoLayerType && body->isSingleValue()) {
            const float first = body->pitchTrack != nullptr ? body->pitchTrack[0] : 0.0f;
            slot.type = first > 3000.0f ? 20 : 19;
        }
        slot.type = mapOldType(slot.type);
    }
    return !input.failed;
}

// ---------------------------------------------------------------------------
// Effects of old bodies (used by the note-body reader)
// ---------------------------------------------------------------------------

bool appendOldBodyFlagEffects(NoteBody& body) {
    const uint16_t flags = body.flags;
    // Flags 0x88 have A and C set, so the sum is 1 + 4 = 5 and the amount 5 x 0.04 = 0.2. The
    // flags are not cleared here, so a second call would append the effects again.
    const int32_t reverb = ((flags & kOldFlagReverbA) != 0 ? 1 : 0) +
                           ((flags & kOldFlagReverbB) != 0 ? 2 : 0) +
                           ((flags & kOldFlagReverbC) != 0 ? 4 : 0);
    if (reverb != 0 &&
        !appendOldFlagEffect(body, kEffectTypeReverb, static_cast<float>(reverb) * kOldReverbStep,
                             kOldReverbSecond)) {
        return false;
    }
    // Flags 0x0101 give 1 from bits 8 and 9 plus 4 from the high bit, so 5, and entry 4 of the
    // table supplies 1.0 and 0.0. The test for 0 keeps the index harmony - 1 from going negative.
    const int32_t harmony = ((flags >> 8) & 3) + ((flags & kOldFlagHarmonyHigh) != 0 ? 4 : 0);
    if (harmony != 0 &&
        !appendOldFlagEffect(body, kEffectTypeHarmony, kOldHarmonyValues[harmony - 1][0],
                             kOldHarmonyValues[harmony - 1][1])) {
        return false;
    }
    return true;
}
