// The generated resources: running the generator again gives exactly the
// images, the icon glyph atlas and the checksum header that are committed.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "render_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(SkinGenerator, ReproducesTheCommittedResourcesExactly) {
    TempDir out;
    const std::string header = out.file("skin_checksums.h");
    const std::string command =
        std::string("\"") + ZELT_SKIN_GENERATOR + "\" \"" + out.path() + "\" \"" + header + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const std::string source = ZELT_SOURCE_DIR;
    int images = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(out.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "skin_checksums.h") {
            continue;
        }
        SCOPED_TRACE(name);
        EXPECT_TRUE(readFileBytes(entry.path().string()) == readFileBytes(source + "/resources/" + name));
        ++images;
    }
    EXPECT_EQ(images, kSkinImageCount + 1);  // the skin and the icon glyph atlas
    EXPECT_TRUE(readFileBytes(header) == readFileBytes(source + "/src/render/skin_checksums.h"));
}

}  // namespace
