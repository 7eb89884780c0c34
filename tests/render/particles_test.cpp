// Note sparks: a repeated burst at one point, the table full of young sparks,
// taking the oldest once it is past half its life, motion of both kinds,
// retirement, and the sprites they are drawn with.
#include <vector>

#include "render_fixture.h"

namespace {

int32_t liveParticles() {
    int32_t live = 0;
    for (int32_t i = 0; i < kMaxParticles; ++i) {
        live += gParticles[i].birth != -1 ? 1 : 0;
    }
    return live;
}

class Particles : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(create());
        seedRandom(7);
        gFrameStartTime = 10000;
    }
};

TEST_F(Particles, ASecondBurstAtTheSamePointInOneFrameEmitsNothing) {
    EXPECT_EQ(liveParticles(), 0);
    EXPECT_TRUE(spawnParticles(100, 50, 8, 40, 1.0f, 0xFF8800, 0, 10));
    EXPECT_EQ(liveParticles(), 10);
    EXPECT_FALSE(spawnParticles(100, 50, 8, 40, 1.0f, 0xFF8800, 0, 10));
    EXPECT_FALSE(spawnParticles(100.5f, 51, 8, 40, 1.0f, 0xFF8800, 0, 10));
    EXPECT_EQ(liveParticles(), 10);
    EXPECT_TRUE(spawnParticles(103, 50, 8, 40, 1.0f, 0xFF8800, 0, 10));
    EXPECT_EQ(liveParticles(), 20);
}

TEST_F(Particles, WithEverySparkYoungNewBurstsAreRefused) {
    for (int32_t i = 0; i < kMaxParticles; ++i) {
        ASSERT_TRUE(spawnParticles(static_cast<float>(i * 3), 10, 8, 40, 2.0f, 0xFFFFFF, 1, 1));
    }
    EXPECT_EQ(liveParticles(), kMaxParticles);
    EXPECT_FALSE(spawnParticles(5000, 10, 8, 40, 2.0f, 0xFFFFFF, 1, 1));
    // Past half of the longest possible life, the oldest spark gives way.
    gFrameStartTime += 1001;
    EXPECT_TRUE(spawnParticles(5000, 10, 8, 40, 2.0f, 0xFFFFFF, 1, 1));
    EXPECT_EQ(liveParticles(), kMaxParticles);
}

TEST_F(Particles, SparksMoveByTheirKindAndAreRetiredWhenOldOrOffTheWindow) {
    const RenderRect client{0, 0, 800, 600};
    ASSERT_TRUE(spawnParticles(400, 300, 8, 0, 20.0f, 0x00FF00, 0, 1));  // no spread: it only falls
    ASSERT_TRUE(spawnParticles(700, 300, 8, 0, 20.0f, 0x00FF00, 1, 1));
    const ParticleRecord falling = gParticles[0];
    gFrameStartTime += 500;
    advanceParticles(client);
    EXPECT_NEAR(gParticles[0].vy, -49.0f, 1e-3);  // 98 per second squared for half a second
    EXPECT_NEAR(gParticles[0].y, falling.y - 24.5f, 1e-3);
    EXPECT_NEAR(gParticles[1].vx, -50.0f, 1e-3);  // half-way to -100
    EXPECT_EQ(gParticles[0].lastUpdate, gFrameStartTime);
    // Falling below the window retires it; the other lives on until its time.
    for (int step = 0; step < 6; ++step) {
        gFrameStartTime += 500;
        advanceParticles(client);
    }
    EXPECT_EQ(gParticles[0].birth, -1);
    EXPECT_NE(gParticles[1].birth, -1);
    gFrameStartTime += gParticles[1].lifetime;
    advanceParticles(client);
    EXPECT_EQ(gParticles[1].birth, -1);
}

TEST_F(Particles, EachSparkIsAnOpaqueTintedStarburstCentredOnItsPlace) {
    ASSERT_TRUE(spawnParticles(100, 60, 20, 0, 4.0f, 0x3366CC, 0, 1));
    ASSERT_TRUE(spawnParticles(150, 60, 20, 0, 4.0f, 0x3366CC, 1, 1));
    setDrawRecording(true);
    drawParticles(400);
    setDrawRecording(false);
    const std::vector<RecordedDraw> draws = recordedDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].texture, gSkinTextures[kSkinStarburst_Large]);
    EXPECT_EQ(draws[1].texture, gSkinTextures[kSkinStarburst_Small]);
    const float size = gParticles[0].size;
    EXPECT_EQ(draws[0].colour, 0xFF3366CCu);
    EXPECT_FLOAT_EQ(draws[0].scaleX, size / 64.0f);
    EXPECT_FLOAT_EQ(draws[0].x + size / 2, 100.0f);
    EXPECT_FLOAT_EQ(draws[0].y + size / 2, 400 - 40 - 60);
}

}  // namespace
