// The current and hovered catalogue effect and the handle list's entry points.
#include "view/current_effect.h"

#include "editing/effect_catalogue.h"

CurrentEffectRef gCurrentEffect = kNoCurrentEffect;
CurrentEffectRef gHoveredEffect = kNoCurrentEffect;
std::atomic<uint8_t> gHoverHighlightChanged{0};

bool hasCurrentEffect() { return gCurrentEffect.effect.type != 0xFFFD; }

void setCurrentEffect(const EffectInstance* effect, int32_t noteIndex, int32_t groupId, int32_t effectIndex) {
    // The handle model lists handles; until then the current effect is only marked on its slider.
    (void)effect;
    (void)noteIndex;
    (void)groupId;
    (void)effectIndex;
}

bool clearEffectHandles(bool resetHot) {
    (void)resetHot;
    return false;
}

bool appendMemberEnvelopePoint(ComboMember* member, int32_t p, float time, float value) {
    if (member == nullptr || p < 0 || p >= member->descriptorCount || member->descriptors == nullptr) {
        return false;
    }
    ParamDescriptor& d = member->descriptors[p];
    if (!reserveEnvelopePoints(&d.envelope, 1)) {
        return false;
    }
    d.envelope->points[d.envelope->pointCount++] = EnvelopePoint{time, value};
    return true;
}
