// Side-panel model: allocation of rows, sub-rows, controls and payloads, the
// control setters, lookups and the deep copies handlers and drags work on.
// Owns gSidePanels and the panel globals. Callers hold PanelLock.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "audio/midi_input.h"
#include "platform/platform.h"
#include "ui/catalogue_panel.h"
#include "ui/panels.h"
#include "utils/utils.h"

// Builds and edits the heap tree behind the side panels: gSidePanels is one array of records, a
// panel owns an array of rows, a row owns its controls and sub-rows, and a control owns one
// untyped payload whose layout follows its kind. Code that fills a panel sizes the lists with
// growPanelRows, growSubRows and resizeControlList, then calls a setter per control, which
// allocates or reuses the payload. Growing a list can move it, so pointers to rows or controls do
// not outlive a resize, and back links are repaired after a move. Drags and handlers take detached
// copies through copyControl and return them through freeControlCopy. Rebuild requests travel
// separately, as atomic flags backed by a bit mask.
SidePanel* gSidePanels = nullptr;
uint16_t gSidePanelCount = 0;
int32_t gNextPanelId = 1;
PanelDockColumn gPanelDockColumns[kPanelEdgeCount][kPanelColumnsPerEdge];
std::atomic<bool> gPanelsRebuildPending{false};
std::atomic<bool> gRebuildZelPanel{false};
std::atomic<bool> gRebuildCataloguePanels{false};
std::atomic<bool> gRebuildLayersPanel{false};
std::atomic<bool> gRebuildScriptsPanel{false};
std::atomic<bool> gRebuildHelpPanel{false};
std::atomic<bool> gRebuildInputPanel{false};
int32_t gPanelHighlightType = 0;
uint64_t gPanelHighlightKey = 0;
int32_t gPanelHighlightTime = 0;
char16_t gHoveredHelpKey[kPanelHelpKeyLength] = {};
float gPanelWidthScale = 1.0f;
float gPanelHeightScale = 1.0f;
int32_t (*gPanelClock)() = nullptr;
PanelContentHooks gPanelContentHooks;

namespace {

// The position in this table is the bit number in gRequestedRebuilds, so gRebuildLayersPanel at
// index 2 owns bit value 4. A new rebuild flag has to be added here, or requests for it leave no
// bit behind.
std::atomic<bool>* const kRebuildFlags[] = {&gRebuildZelPanel,    &gRebuildCataloguePanels, &gRebuildLayersPanel,
                                            &gRebuildScriptsPanel, &gRebuildHelpPanel,       &gRebuildInputPanel};
// Six flags give (1 << 6) - 1 = 63, one set bit per table entry.
constexpr uint32_t kEveryRebuildFlag = (1u << std::size(kRebuildFlags)) - 1;

// One bit per flag of kRebuildFlags: the requests no rebuild has taken yet.
// The flags alone lose a request made while a rebuild runs, as its end
// clears them.
std::atomic<uint32_t> gRequestedRebuilds{0};

}  // namespace

void markEveryPanelForRebuild(bool rebuild) {
    // Passing false clears the flags but leaves the request bits, so a later
    // takePanelRebuildRequests can raise the flags again.
    if (rebuild) {
        gRequestedRebuilds.fetch_or(kEveryRebuildFlag);
    }
    for (std::atomic<bool>* flag : kRebuildFlags) {
        *flag = rebuild;
    }
}

void markPanelForRebuild(std::atomic<bool>& flag) {
    for (size_t i = 0; i < std::size(kRebuildFlags); ++i) {
        // The flag is recognised by its address. One that is not in the table is still set below,
        // but it records no request bit.
        if (kRebuildFlags[i] == &flag) {
            gRequestedRebuilds.fetch_or(1u << i);
        }
    }
    flag = true;
}

void takePanelRebuildRequests() {
    // The exchange reads and empties the mask in one atomic step. A request arriving just after it
    // sets its bit again and waits for the next take, where a separate read and clear could drop
    // it.
    const uint32_t requested = gRequestedRebuilds.exchange(0);
    for (size_t i = 0; i < std::size(kRebuildFlags); ++i) {
        // A flag without a bit keeps the value it has. A mask of 33 (32 + 1) raises
        // gRebuildInputPanel and gRebuildZelPanel and leaves the other four alone.
        if ((requested & (1u << i)) != 0) {
            *kRebuildFlags[i] = true;
        }
    }
}

bool panelRebuildRequested() { return gRequestedRebuilds != 0; }

namespace {

// Row height of every kind but the Layers panel's header sub-rows.
constexpr int32_t kRowHeight = 23;
constexpr int32_t kHeaderRowHeight = 18;
constexpr uint32_t kDefaultButtonColour = 0xF2C28A;

// Countdown to one forced allocation failure, shared by panelRealloc and panelCalloc; 0 switches
// it off. With 3, two allocations succeed, the third returns null, and later ones work again
// because the count has reached 0.
int32_t gFailAfter = 0;

void* panelRealloc(void* old, size_t bytes) {
    if (gFailAfter > 0 && --gFailAfter == 0) {
        // The old block is left untouched, just as when std::realloc itself fails, so callers keep
        // using their old pointer.
        return nullptr;
    }
    return std::realloc(old, bytes);
}

void* panelCalloc(size_t bytes) {
    if (gFailAfter > 0 && --gFailAfter == 0) {
        return nullptr;
    }
    return std::calloc(1, bytes);
}

void freePayload(PanelControl& control) {
    std::free(control.payload);
    control.payload = nullptr;
    control.payloadSize = 0;
}

// Leaves the row itself valid with an empty list, so calling it twice does no harm.
void freeControls(PanelRow* row) {
    for (uint32_t c = 0; c < row->controlCount; ++c) {
        freePayload(row->controls[c]);
    }
    std::free(row->controls);
    row->controls = nullptr;
    row->controlCount = 0;
}

void copyWide(char16_t* out, int32_t count, const char16_t* text) {
    int32_t i = 0;
    // count includes the terminator and must be at least 1: a count of 8 copies up to 7
    // characters, and longer text is cut. A null text gives an empty string.
    for (; text != nullptr && text[i] != 0 && i < count - 1; ++i) {
        out[i] = text[i];
    }
    out[i] = 0;
}

// A zeroed payload of the size, reusing the control's own when it has that size.
void* payloadOf(PanelControl* control, uint32_t size) {
    // The match is on size alone, so a reused payload still holds its old contents, perhaps from
    // another kind of control. The text, button and slider setters therefore clear it themselves
    // before filling it.
    if (control->payload != nullptr && control->payloadSize == size) {
        return control->payload;
    }
    freePayload(*control);
    control->payload = panelCalloc(size);
    // The size stays 0 when the allocation fails, so the pair never describes memory that is not
    // there.
    control->payloadSize = control->payload != nullptr ? size : 0;
    return control->payload;
}

PanelRow* copyRowChain(const PanelRow* row);

bool copyRowControls(PanelRow* copy, const PanelRow* row) {
    // The caller has just copied the whole row struct, so these pointers still name the original's
    // lists. They are cut loose before anything can fail, since freeing the copy would otherwise
    // free the original's memory. Sub-rows are not copied.
    copy->controls = nullptr;
    copy->subRows = nullptr;
    copy->subRowCount = 0;
    if (row->controlCount == 0) {
        return true;
    }
    copy->controls = static_cast<PanelControl*>(panelCalloc(sizeof(PanelControl) * row->controlCount));
    if (copy->controls == nullptr) {
        // The count came over with the struct copy; it goes to 0 so that freeControls does not
        // walk a null array.
        copy->controlCount = 0;
        return false;
    }
    for (uint32_t c = 0; c < row->controlCount; ++c) {
        PanelControl& to = copy->controls[c];
        to = row->controls[c];
        to.ownerRow = copy;
        // The assignment above also copied the payload pointer. It is cleared before the
        // allocation, so that a failure leaves a null here and not the original's payload.
        // Controls not yet reached are zero from the calloc, which lets freeRowChain clean up a
        // half-finished copy.
        to.payload = nullptr;
        to.payloadSize = 0;
        if (row->controls[c].payload != nullptr && row->controls[c].payloadSize > 0) {
            to.payload = panelCalloc(row->controls[c].payloadSize);
            if (to.payload == nullptr) {
                return false;
            }
            std::memcpy(to.payload, row->controls[c].payload, row->controls[c].payloadSize);
            to.payloadSize = row->controls[c].payloadSize;
        }
    }
    return true;
}

// For copied chains, whose rows are separate allocations linked upwards. Rows of a live panel lie
// inside arrays and must go through freePanelRowTree instead.
void freeRowChain(PanelRow* row) {
    while (row != nullptr) {
        PanelRow* parent = row->parent;
        freeControls(row);
        std::free(row);
        row = parent;
    }
}

// Copies a row with its controls and then its ancestors, so a copied sub-row still reaches its
// parent's key and controls. Siblings and sub-rows are left out. The result is either complete or
// null.
PanelRow* copyRowChain(const PanelRow* row) {
    auto* copy = static_cast<PanelRow*>(panelCalloc(sizeof(PanelRow)));
    if (copy == nullptr) {
        return nullptr;
    }
    *copy = *row;
    // Until the parent has its own copy the link must be null, or the cleanup below would go on to
    // free the live parent row.
    copy->parent = nullptr;
    if (!copyRowControls(copy, row)) {
        freeRowChain(copy);
        return nullptr;
    }
    if (row->parent != nullptr) {
        copy->parent = copyRowChain(row->parent);
        if (copy->parent == nullptr) {
            freeRowChain(copy);
            return nullptr;
        }
    }
    return copy;
}

}  // namespace

// gPanelClock, when set, replaces the platform clock for the whole panel code that asks here.
int32_t panelNowMs() { return gPanelClock != nullptr ? gPanelClock() : clockMilliseconds(); }
// Whole hundredths of a second, rounded down for positive times: 1239 ms gives 123.
int32_t panelNowCs() { return panelNowMs() / 10; }

// Does nothing while gInputDevicesMutex is null. Locks are nested, for example when
// buildSidePanels calls restorePanelLayout under its own lock, so the mutex must let its owning
// thread lock it again.
PanelLock::PanelLock() {
    if (gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->lock();
    }
}

PanelLock::~PanelLock() {
    if (gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->unlock();
    }
}

// A null mutex counts as taken, so callers go ahead before the mutex exists.
PanelTryLock::PanelTryLock() : mTaken(gInputDevicesMutex == nullptr || gInputDevicesMutex->tryLockFor(0)) {}

PanelTryLock::~PanelTryLock() {
    // A try that failed must not unlock, as the mutex then belongs to someone else.
    if (mTaken && gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->unlock();
    }
}

void failPanelAllocationAfter(int32_t n) { gFailAfter = n; }

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

void freePanelRowTree(PanelRow* row) {
    // Frees what the row owns, down through its sub-rows, but not the row struct: that lies inside
    // an array or, for a title row, inside the panel record. The emptied row can be filled again.
    freeControls(row);
    for (uint32_t s = 0; s < row->subRowCount; ++s) {
        freePanelRowTree(&row->subRows[s]);
    }
    std::free(row->subRows);
    row->subRows = nullptr;
    row->subRowCount = 0;
}

namespace {

// Rows of a list to count: drops free their trees, growth zero-fills. A
// failed growth keeps the rows the list had.
bool resizeRowList(PanelRow** rows, uint32_t* count, uint32_t wanted) {
    if (wanted <= *count) {
        // Shrinking keeps the block at its old size. Going from 5 rows to 3 empties rows 3 and 4;
        // growing to 4 later zeroes row 3 again, since the fill starts at the current count.
        for (uint32_t r = wanted; r < *count; ++r) {
            freePanelRowTree(&(*rows)[r]);
        }
        *count = wanted;
        if (wanted == 0) {
            std::free(*rows);
            *rows = nullptr;
        }
        return true;
    }
    auto* grown = static_cast<PanelRow*>(panelRealloc(*rows, sizeof(PanelRow) * wanted));
    // The list pointer and count are still unchanged here, so the caller's rows survive the
    // failure.
    if (grown == nullptr) {
        return false;
    }
    // Sub-rows and controls point at their parent row: a moved array is re-linked.
    for (uint32_t r = 0; r < *count; ++r) {
        // Only links to the moved rows need repair. The controls of a sub-row point at the
        // sub-row, which sits in its own block and has not moved.
        for (uint32_t c = 0; c < grown[r].controlCount; ++c) {
            grown[r].controls[c].ownerRow = &grown[r];
        }
        for (uint32_t s = 0; s < grown[r].subRowCount; ++s) {
            grown[r].subRows[s].parent = &grown[r];
        }
    }
    // New rows are all zero: kind 0, no lists, and for a sub-row no parent. The caller fills in
    // the parent and the owner panel id.
    std::memset(static_cast<void*>(grown + *count), 0, sizeof(PanelRow) * (wanted - *count));
    *rows = grown;
    *count = wanted;
    return true;
}

}  // namespace

// A count of 0 frees the whole list, which is how freeSidePanelsLocked empties a panel.
bool growPanelRows(SidePanel* panel, uint32_t count) { return resizeRowList(&panel->rows, &panel->rowCount, count); }

bool growSubRows(PanelRow* row, uint32_t count) { return resizeRowList(&row->subRows, &row->subRowCount, count); }

// Sets the number of controls and drops the payloads of the existing ones, whatever the new count
// is. Kept controls retain their other fields, such as kind, id and help key, until a setter runs.
// The count is stored in 16 bits, so it must not exceed 65535.
bool resizeControlList(PanelRow* row, uint32_t count) {
    for (uint32_t c = 0; c < row->controlCount; ++c) {
        freePayload(row->controls[c]);
    }
    if (count == 0) {
        freeControls(row);
        return true;
    }
    if (count > row->controlCount) {
        auto* grown = static_cast<PanelControl*>(panelRealloc(row->controls, sizeof(PanelControl) * count));
        if (grown == nullptr) {
            // The old controls stay in place with their old count, but their payloads are already
            // gone.
            return false;
        }
        std::memset(static_cast<void*>(grown + row->controlCount), 0,
                    sizeof(PanelControl) * (count - row->controlCount));
        row->controls = grown;
    }
    row->controlCount = static_cast<uint16_t>(count);
    for (uint32_t c = 0; c < count; ++c) {
        // Done for the whole list, because the realloc may have moved the old controls and the new
        // ones have no owner yet.
        row->controls[c].ownerRow = row;
    }
    return true;
}

void freeSidePanels() {
    // Takes the lock and leaves the work to freeSidePanelsLocked, which callers already under a
    // PanelLock can use directly.
    PanelLock lock;
    freeSidePanelsLocked();
}

void freeSidePanelsLocked() {
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        (void)growPanelRows(&gSidePanels[p], 0);
        // The title row is part of the panel record and not of its row list, so its controls are
        // freed separately.
        freePanelRowTree(&gSidePanels[p].titleRow);
    }
    std::free(gSidePanels);
    gSidePanels = nullptr;
    gSidePanelCount = 0;
}

// ---------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------

bool setControl(PanelControl* control, int32_t kind, uint32_t id, int16_t width, uint32_t payloadSize,
                PanelRow* row) {
    // Common base of the setters. The kind, id and width are in place even when the payload
    // allocation fails, so a false result leaves a control of that kind with a null payload, and
    // readers have to check for it.
    control->ownerRow = row;
    control->kind = kind;
    control->id = id;
    control->width = width;
    // Only the bits in kControlSetterClears are dropped; others outlast a refill. Callers that
    // want hover flags set them after the setter.
    control->flags &= static_cast<uint16_t>(~kControlSetterClears);
    control->sliderPart = 0;
    if (payloadSize == 0) {
        freePayload(*control);
        return true;
    }
    return payloadOf(control, payloadSize) != nullptr;
}

bool setTextControl(PanelControl* control, uint32_t id, const char16_t* text, int16_t width, PanelRow* row,
                    int32_t fontKind, uint32_t colour, uint16_t textFlags) {
    // Cleared before the allocation, so a help key has to be given after this call, as
    // setTitleButtons does.
    control->helpKey[0] = 0;
    if (!setControl(control, kControlText, id, width, sizeof(PanelTextPayload), row)) {
        return false;
    }
    auto* payload = static_cast<PanelTextPayload*>(control->payload);
    std::memset(static_cast<void*>(payload), 0, sizeof(*payload));
    copyWide(payload->text, kPanelTextLength, text);
    payload->fontKind = fontKind;
    payload->colour = colour;
    payload->textFlags = textFlags;
    // Both ellipsis fields go back to -1 whenever the text is new; setTitle does the same when it
    // replaces the text in place.
    payload->ellipsisCut = -1;
    payload->ellipsisWidth = -1;
    return true;
}

bool setButtonControl(PanelControl* control, uint32_t id, PanelRow* row, char16_t glyph, int32_t imageId,
                      int16_t width, int32_t flashTime) {
    control->helpKey[0] = 0;
    // Without a glyph or an image the payload size is 0, so setControl frees what was there and
    // the button has a null payload. Code that wants to recolour a button must test for that, as
    // initSidePanel does.
    const bool content = glyph != 0 || imageId != 0;
    // A width of 0 asks for the default: 20 with content, 14 without.
    const int16_t shown = width != 0 ? width : static_cast<int16_t>(content ? 20 : 14);
    if (!setControl(control, kControlButton, id, shown, content ? sizeof(PanelTextPayload) : 0, row)) {
        return false;
    }
    if (content) {
        auto* payload = static_cast<PanelTextPayload*>(control->payload);
        std::memset(static_cast<void*>(payload), 0, sizeof(*payload));
        // The memset above has already supplied the terminator after the single character.
        payload->text[0] = glyph;
        payload->fontKind = 13;
        payload->colour = kDefaultButtonColour;
        payload->imageId = imageId;
        payload->flashTime = flashTime;
        payload->ellipsisCut = -1;
        payload->ellipsisWidth = -1;
    }
    return true;
}

bool setImageControl(PanelControl* control, uint32_t id, int32_t imageId, PanelRow* row, int32_t flashTime) {
    control->helpKey[0] = 0;
    // The image is as wide as its row is high, 23 in an ordinary row and 18 in a layer header. A
    // null row is treated as kind 0.
    const auto width = static_cast<int16_t>(rowHeightOfKind(row != nullptr ? row->kind : 0));
    if (!setControl(control, kControlImage, id, width, sizeof(PanelImagePayload), row)) {
        return false;
    }
    auto* payload = static_cast<PanelImagePayload*>(control->payload);
    payload->imageId = imageId;
    payload->flashTime = flashTime;
    return true;
}

namespace {

// While a controller is being learned, a slider bound to it shows the
// selected layers' colour.
uint32_t learnColourOf(const PanelControl& control, const PanelRow* row) {
    // 0 means no highlight. Outside learn mode 2, or with controller 255, the assignments are not
    // searched.
    if (row == nullptr || gLearnMode.load() != 2 || gLearnedController.load() == 255) {
        return 0;
    }
    const bool sub = row->parent != nullptr;
    // A sub-row is identified by its parent's key plus its own; a top-level row passes -1 as the
    // sub-key.
    const auto rowKey = static_cast<int64_t>(sub ? row->parent->key : row->key);
    const int64_t subKey = sub ? static_cast<int64_t>(row->key) : -1;
    const bool catalogue = row->kind == kRowCatalogueItem || row->kind == kRowCatalogueGroup;
    // Catalogue sliders are bound by parameter index, the others by control id.
    int32_t index = static_cast<int32_t>(control.id & 0xFF);
    if (catalogue) {
        // The three slider ids from kIdCatalogueSlider upwards give 0, 1 and 2; any other id falls
        // back to 0. Outside the catalogue, an id of 300 would give its low byte, 44.
        index = control.id >= kIdCatalogueSlider && control.id < kIdCatalogueSlider + 3
                    ? static_cast<int32_t>(control.id - kIdCatalogueSlider)
                    : 0;
    }
    bool assigned = isAssignedToLearnedController(0, static_cast<int32_t>(row->ownerPanelId), rowKey, subKey,
                                                  static_cast<uint8_t>(index));
    if (!assigned && row->kind == kRowCatalogueItem) {
        // A catalogue item can also be bound to a note key as a whole, so that match counts for
        // its sliders too.
        assigned = isAssignedToLearnedKey(catalogueKeyOfRow(row->key));
    }
    if (!assigned) {
        return 0;
    }
    const uint32_t colour = currentLayersColour() & 0xFFFFFF;
    // A black layer colour would read as no highlight, so white stands in for it.
    return colour != 0 ? colour : 0xFFFFFF;
}

}  // namespace

// The row's kind, key, parent and owner panel id must be set before this call, since the learn
// colour at the end is looked up through them.
bool setSliderControl(PanelControl* control, const SliderSettings& settings, PanelRow* row) {
    control->helpKey[0] = 0;
    if (!setControl(control, kControlSlider, settings.id, settings.width, sizeof(PanelSliderPayload), row)) {
        return false;
    }
    auto* s = static_cast<PanelSliderPayload*>(control->payload);
    std::memset(static_cast<void*>(s), 0, sizeof(*s));
    s->value = settings.value;
    s->defaultValue = settings.defaultValue;
    copyWide(s->valueText, kPanelSliderTextLength, settings.valueText);
    copyWide(s->name, kPanelSliderTextLength, settings.name);
    copyWide(s->assignmentLabel, kPanelTextLength, settings.assignmentLabel);
    s->nameColour = settings.nameColour;
    s->nameFontKind = 2;
    s->valueFontKind = 2;
    s->imageId = settings.imageId;
    s->glyph = settings.glyph;
    s->glyphColour = kDefaultButtonColour;
    s->ownerByte = settings.ownerByte;
    // Red is in the lowest byte: 0xF2C28A splits into red 138, green 194 and blue 242.
    s->barRed = static_cast<int32_t>(settings.barColour & 0xFF);
    s->barGreen = static_cast<int32_t>((settings.barColour >> 8) & 0xFF);
    s->barBlue = static_cast<int32_t>((settings.barColour >> 16) & 0xFF);
    s->ellipsisCut = -1;
    s->ellipsisWidth = -1;
    if (!settings.alwaysShown) {
        control->flags |= kControlRowHoverOnly;
    }
    // Comes last because the lookup reads the control's id, which setControl has stored.
    s->learnColour = learnColourOf(*control, row);
    return true;
}

bool setTitleLabelControl(PanelControl* control, const char16_t* text, PanelRow* row) {
    char16_t key[kPanelHelpKeyLength];
    // setTextControl wipes the help key, so it is saved here and put back afterwards. That lets
    // initSidePanel set the key before the label.
    copyWide(key, kPanelHelpKeyLength, control->helpKey);
    const bool ok = setTextControl(control, kIdTitleLabel, text, kStretchWidth, row, 6, 0xFFFFFF, 0);
    // The payload remains a PanelTextPayload, but the different kind makes rowFirstText pass over
    // the label.
    control->kind = kControlLabel;
    copyWide(control->helpKey, kPanelHelpKeyLength, key);
    return ok;
}

bool setSeparatorControl(PanelControl* control, PanelRow* row) {
    return setControl(control, kControlSeparator, kIdSeparator, kStretchWidth, 0, row);
}

bool clearControl(PanelControl* control, int16_t width, PanelRow* row) {
    control->helpKey[0] = 0;
    return setControl(control, kControlNone, 0, width, 0, row);
}

void setControlHelpKey(PanelControl* control, const char16_t* helpKey) {
    copyWide(control->helpKey, kPanelHelpKeyLength, helpKey);
}

// Like its two neighbours below, this can only switch the flag on; false leaves it as it was and
// does not clear it.
void setControlRowHoverOnly(PanelControl* control, bool on) {
    if (on) {
        control->flags |= kControlRowHoverOnly;
    }
}

void setControlSubRowHoverOnly(PanelControl* control, bool on) {
    if (on) {
        control->flags |= kControlSubRowHoverOnly;
    }
}

void setControlPanelHoverOnly(PanelControl* control, bool on) {
    if (on) {
        control->flags |= kControlPanelHoverOnly;
    }
}

void markRowSlidersFixed(PanelRow* row, bool on) {
    if (!on) {
        return;
    }
    for (uint32_t c = 0; c < row->controlCount; ++c) {
        // Reaches the sliders present now, so it has to run after the row's sliders are set.
        // Controls of other kinds keep their flags.
        if (row->controls[c].kind == kControlSlider) {
            row->controls[c].flags |= kControlRowHoverOnly;
        }
    }
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

PanelControl* findControlById(PanelControl* controls, uint32_t count, uint32_t id) {
    for (uint32_t c = 0; c < count; ++c) {
        if (controls[c].id == id) {
            return &controls[c];
        }
    }
    return nullptr;
}

PanelControl* findRowControl(PanelRow* row, uint32_t id) {
    return row != nullptr ? findControlById(row->controls, row->controlCount, id) : nullptr;
}

PanelControl* findParamControlDirect(PanelRow* row, int32_t n) {
    // Parameters 0, 1 and 2 have the control ids 61, 62 and 63; other numbers give null.
    return n >= 0 && n <= 2 ? findRowControl(row, static_cast<uint32_t>(61 + n)) : nullptr;
}

PanelControl* findParamControl(PanelRow* row, int32_t n, PanelSliderPayload** payload) {
    PanelControl* control = findParamControlDirect(row, n);
    // The payload is handed out only for a slider, since the cast would be wrong for another kind.
    // The control is returned in either case, so a caller can get a control with a null payload.
    if (payload != nullptr) {
        *payload = control != nullptr && control->kind == kControlSlider
                       ? static_cast<PanelSliderPayload*>(control->payload)
                       : nullptr;
    }
    return control;
}

const char16_t* rowFirstText(PanelRow* row, PanelControl** control) {
    // The row test sits in the loop condition, so a null row falls through to the not-found
    // result. The returned text lies in the control's payload and lasts only as long as that
    // payload does.
    for (uint32_t c = 0; row != nullptr && c < row->controlCount; ++c) {
        PanelControl& candidate = row->controls[c];
        if (candidate.kind == kControlText && candidate.payload != nullptr) {
            if (control != nullptr) {
                *control = &candidate;
            }
            return static_cast<PanelTextPayload*>(candidate.payload)->text;
        }
    }
    if (control != nullptr) {
        *control = nullptr;
    }
    return nullptr;
}

// The pointer is into gSidePanels, and sortSidePanels moves the records. Code that needs a panel
// later should keep its id and look it up again.
SidePanel* findPanel(int32_t panelId) {
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        if (gSidePanels[p].id == panelId) {
            return &gSidePanels[p];
        }
    }
    return nullptr;
}

SidePanel* firstPanelOfType(int32_t type) {
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        if (gSidePanels[p].type == type) {
            return &gSidePanels[p];
        }
    }
    return nullptr;
}

int32_t countPanelsOfType(int32_t type) {
    int32_t count = 0;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        count += gSidePanels[p].type == type ? 1 : 0;
    }
    return count;
}

SidePanel** panelsInTypeRange(int32_t low, int32_t high, int32_t* count) {
    *count = 0;
    // One slot more than there are panels: the request is never for zero bytes, and the zeroed
    // list ends in a null entry. With 12 panels that is 13 slots. The caller frees the list.
    auto** list = static_cast<SidePanel**>(panelCalloc(sizeof(SidePanel*) * (gSidePanelCount + 1u)));
    if (list == nullptr) {
        return nullptr;
    }
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        if (gSidePanels[p].type >= low && gSidePanels[p].type <= high) {
            list[(*count)++] = &gSidePanels[p];
        }
    }
    return list;
}

PanelRow* findPanelItem(SidePanel* panel, uint64_t key, uint64_t subKey) {
    if (panel == nullptr) {
        return nullptr;
    }
    for (uint32_t r = 0; r < panel->rowCount; ++r) {
        PanelRow& row = panel->rows[r];
        if (row.key != key) {
            continue;
        }
        // kNoRowKey as the sub-key asks for the row itself.
        if (subKey == kNoRowKey) {
            return &row;
        }
        for (uint32_t s = 0; s < row.subRowCount; ++s) {
            if (row.subRows[s].key == subKey) {
                return &row.subRows[s];
            }
        }
        // The first row with the key decides. If it lacks the sub-key the search ends, even if a
        // later row has the same key.
        return nullptr;
    }
    return nullptr;
}

void clearRowsSelectedOfKind(int32_t kind) {
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        // For catalogue items, panels whose type holds another kind of row are skipped without
        // walking their rows.
        if (kind == kRowCatalogueItem && panelRowKindOfType(panel.type) != kRowCatalogueItem) {
            continue;
        }
        for (uint32_t r = 0; r < panel.rowCount; ++r) {
            if (panel.rows[r].kind == kind) {
                panel.rows[r].flags &= static_cast<uint16_t>(~kRowSelected);
            }
        }
    }
}

int32_t panelRowKindOfType(int32_t type) {
    if (type == kPanelZels) {
        return kRowZel;
    }
    // Relies on the catalogue types having consecutive values from kPanelLevel to kPanelPresets.
    if (type >= kPanelLevel && type <= kPanelPresets) {
        return kRowCatalogueItem;
    }
    switch (type) {
        case kPanelLayers: return kRowLayer;
        case kPanelHelp: return kRowHelp;
        case kPanelZelScripts: return kRowScript;
        case kPanelInput: return kRowInputDevice;
        default: return 0;
    }
}

int32_t rowHeightOfKind(int32_t kind) {
    if (kind >= kRowTitle && kind <= kRowInputBinding) {
        return kRowHeight;
    }
    return kind == kRowLayerHeader ? kHeaderRowHeight : 0;
}

bool isSliderChanged(const PanelSliderPayload& slider) {
    // Differences below 0.001 count as rounding: 0.5005 against a default of 0.5 is unchanged,
    // 0.502 is changed. A set changedMark overrides the comparison.
    const float difference = slider.value - slider.defaultValue;
    return slider.changedMark != 0 || difference >= 0.001f || difference <= -0.001f;
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

PanelControl* copyControl(const PanelControl* control) {
    // Returns a control that stays usable when the live panel is rebuilt. A control from its row's
    // list comes back as a member of a copied row chain, any other as a lone allocation.
    // freeControlCopy tells the two apart by ownerRow.
    if (control == nullptr) {
        return nullptr;
    }
    PanelRow* row = nullptr;
    if (control->ownerRow != nullptr) {
        row = copyRowChain(control->ownerRow);
        if (row == nullptr) {
            return nullptr;
        }
        // The copied row holds the copy of the control itself.
        const auto index = static_cast<uint32_t>(control - control->ownerRow->controls);
        if (index < row->controlCount) {
            return &row->controls[index];
        }
    }
    auto* copy = static_cast<PanelControl*>(panelCalloc(sizeof(PanelControl)));
    if (copy == nullptr) {
        freeRowChain(row);
        return nullptr;
    }
    *copy = *control;
    copy->ownerRow = row;
    copy->payload = nullptr;
    copy->payloadSize = 0;
    if (control->payload != nullptr && control->payloadSize > 0) {
        copy->payload = panelCalloc(control->payloadSize);
        if (copy->payload == nullptr) {
            std::free(copy);
            freeRowChain(row);
            return nullptr;
        }
        std::memcpy(copy->payload, control->payload, control->payloadSize);
        copy->payloadSize = control->payloadSize;
    }
    // A control outside its row's list is freed alone: mark it by a null row.
    freeRowChain(row);
    copy->ownerRow = nullptr;
    return copy;
}

void freeControlCopy(PanelControl* copy) {
    if (copy == nullptr) {
        return;
    }
    // The copy lies inside the chain's control array, so freeing the chain frees it too; a
    // separate free of the copy would be wrong.
    if (copy->ownerRow != nullptr) {
        freeRowChain(copy->ownerRow);
        return;
    }
    std::free(copy->payload);
    std::free(copy);
}

bool copyPanelRecord(const SidePanel* panel, SidePanel* out) {
    *out = *panel;
    // The record copy shares no lists with the panel: rows and title controls are detached, so
    // freeing or filling the copy cannot touch the live ones. Only the plain fields carry over.
    out->rows = nullptr;
    out->rowCount = 0;
    out->titleRow.controls = nullptr;
    out->titleRow.controlCount = 0;
    out->titleRow.subRows = nullptr;
    out->titleRow.subRowCount = 0;
    return true;
}
