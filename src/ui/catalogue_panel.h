// ui catalogue panels: the nine panels of the effects catalogue (types 2-10):
// their rows and the selection's values on their sliders, applying,
// stepping, dragging and auditioning effects from the sliders, the current
// and hovered effect, presets and combos made by dropping rows, renaming and
// deleting them, and the catalogue block of documents and the status file.
// Owns the audition (gAuditionKey, gAuditionParam, gAuditionValue), the
// press bookkeeping and gComboIdMap. Main thread; rows are built under
// PanelLock (gInputDevicesMutex) with gTrackDataMutex taken second.
// Uses: view (current_effect.h), editing (effect_catalogue.h,
// effect_application.h), audio, document, ui panels.
#pragma once

#include <cstdint>
#include <cstdio>

#include "document/effect_instances.h"
#include "editing/effect_catalogue.h"
#include "ui/panels.h"

struct RecordInput;

// Slider ids of a catalogue row's parameters 0..2.
constexpr uint32_t kIdCatalogueSlider = 61;
// Most notes the sliders reflect.
constexpr uint32_t kReflectedNoteLimit = 1024;
// Above this many captured notes a drag applies only when the pointer rests.
constexpr int32_t kManyDragNotes = 2048;

uint64_t catalogueRowKey(EffectKey key);
EffectKey catalogueKeyOfRow(uint64_t rowKey);

// --- Rows and the selection's values (catalogue_rows.cpp) -----------------

bool buildCataloguePanelRows(SidePanel* panel, uint64_t* revealKey);
bool buildCatalogueRow(SidePanel* panel, PanelRow* row, PanelRow* parent, const CatalogueEntry& entry,
                       uint64_t* revealKey);
// gather false: only asks for a rebuild. true: the selection's mean positions
// and colours go into the catalogue's descriptors and the built sliders.
void reflectSelectionInCatalogue(bool gather);
void setSliderValueText(PanelControl* slider);
uint32_t averageLayerColour(const uint16_t* layerIds, int32_t count);
uint32_t currentLayersColour();
bool catalogueSliderActive(const PanelControl* slider);
const char16_t* catalogueHelpKey(uint16_t type);

// --- Applying, auditioning, the current effect (catalogue_actions.cpp) ----

extern EffectKey gAuditionKey;
extern uint8_t gAuditionParam;
extern float gAuditionValue;
extern uint8_t gCatalogueRowPressed;
extern uint8_t gCatalogueDoubleClick;

bool onCatalogueControlEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                             uint64_t rowKey, uint64_t subKey, PanelControl* control);
bool toggleCurrentEffectRow(PanelControl* slider);
int32_t selectEffectForRange(const EffectInstance* regions, const LayerIdList* layerLists, int32_t count);
bool deselectCurrentEffect(bool alsoHovered);
void clearHoveredEffect();
bool applyCatalogueEffect(PanelRow* row, int32_t parameter, float value, int32_t mode, bool a, bool always, bool b);
bool stepCatalogueSlider(PanelRow* row, PanelControl* slider, float x, bool absolute, bool a, bool b);
bool beginCatalogueSliderDrag(PanelControl* slider);
void dragCatalogueSlider(int32_t x, int32_t y, bool final);
void commitCatalogueSliderDrag(bool cancelled);
void hoverCatalogueSlider(int32_t x, int32_t y, PanelControl* slider);
void auditionCatalogueSlider(int32_t x, int32_t y, PanelControl* slider, EffectKey key);
void endEffectPreview();
bool isEffectPreviewActive(EffectKey key);
void commitAuditionOnRelease(PanelControl* slider, uint8_t* dragState);
// The slider position under x: thumb 11 pixels (a quarter of narrow tracks).
float catalogueSliderPosition(int32_t x, const RenderRect& track);
void setInputLayersEffect(EffectKey key, bool removeNeutral, const float* values, bool absolute);
void removeInputLayersEffect(EffectKey key);
bool applyLayerDefaults(int32_t list, uint32_t noteIndex, int32_t track, int32_t mode);
// Tests: the audition, the press state and the current effect to their start.
void resetCatalogueActions();
// Tests: stands in for starting the selection's playback (nullptr: the transport's).
extern void (*gCatalogueStartPlayback)();

// --- Presets and combos (catalogue_presets.cpp) ----------------------------

bool createDefaultPresets();
void dropCatalogueItem();
bool addRowEffectToCombo(CatalogueEntry* combo, const PanelRow* row, int32_t position);
bool refreshComboEffect(EffectKey key);
// Appends to keys (count in use, capacity) each combo containing key, recursively.
void collectCombosContaining(EffectKey key, EffectKey** keys, int32_t* count, int32_t* capacity);
bool comboContains(EffectKey combo, EffectKey key);
bool renameCatalogueEntry(EffectKey key);
bool renameComboMember(EffectKey comboKey, int32_t member);
bool deleteCatalogueEntry(EffectKey key);
bool deleteComboMember(EffectKey comboKey, int32_t member);
// Context menus 11 (a combo row) and 12 (a member row): items 1000-1003.
bool runCatalogueMenuItem(int32_t type, int32_t id, uint64_t row, int32_t sub);

// --- Storage (catalogue_storage.cpp) ---------------------------------------

struct CatalogueIdPair {
    uint32_t oldId;
    uint32_t newId;
};
extern CatalogueIdPair* gComboIdMap;
extern int32_t gComboIdMapCount;

bool writeDocumentCatalogueBlock(FILE* file, int32_t track);
void markUsedCatalogueEntries(const EffectInstance* instances, int32_t count);
bool writeStatusCatalogueBlock(FILE* file);
bool readEffectsCatalogue(RecordInput& input, int32_t version);
void remapDocumentComboIds(int32_t track);
void remapComboIds(EffectInstance* instances, int32_t count);
bool addComboIdMapping(uint32_t oldId, uint32_t newId);
bool sameComboMembers(const CatalogueEntry& entry, const CatalogueEntry& read);

// --- Installation (catalogue_install.cpp) ----------------------------------

struct AppPanelHooks;
void installCatalogueHooks(AppPanelHooks* app);
