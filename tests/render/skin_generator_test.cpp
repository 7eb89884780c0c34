// The generated resources: running the generator again gives exactly the
// images, the icon glyph atlas and the checksum header that are committed.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "render/cursor_images.h"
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
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out.path())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string name = fs::relative(entry.path(), out.path()).string();
        if (name == "skin_checksums.h") {
            continue;
        }
        SCOPED_TRACE(name);
        EXPECT_TRUE(readFileBytes(entry.path().string()) == readFileBytes(source + "/resources/" + name));
        ++images;
    }
    // The skin, the icon glyph atlas, the program's pointers and the seven
    // icons of the time-signature dialog.
    constexpr int kDialogIcons = 7;
    EXPECT_EQ(images, kSkinImageCount + 1 + static_cast<int>(std::size(kCursorImages)) + kDialogIcons);
    EXPECT_TRUE(readFileBytes(header) == readFileBytes(source + "/src/render/skin_checksums.h"));
}

}  // namespace
