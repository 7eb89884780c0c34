// The current and hovered catalogue effect and the handle list's entry points.
#include "view/current_effect.h"

#include "editing/effect_catalogue.h"

CurrentEffectRef gCurrentEffect = kNoCurrentEffect;
CurrentEffectRef gHoveredEffect = kNoCurrentEffect;
std::atomic<uint8_t> gHoverHighlightChanged{0};

// The type alone marks the none state; member and parameter are not consulted.
bool hasCurrentEffect() { return gCurrentEffect.effect.type != 0xFFFD; }

bool appendMemberEnvelopePoint(ComboMember* member, int32_t p, float time, float value) {
    if (member == nullptr || p < 0 || p >= member->descriptorCount || member->descriptors == nullptr) {
        return false;
    }
    ParamDescriptor& d = member->descriptors[p];
    // This may create the envelope, hence the pointer's address; d.envelope is dereferenced only
    // after it succeeds.
    if (!reserveEnvelopePoints(&d.envelope, 1)) {
        return false;
    }
    // The point goes last whatever its time; nothing here sorts.
    d.envelope->points[d.envelope->pointCount++] = EnvelopePoint{time, value};
    return true;
}
