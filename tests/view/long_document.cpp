// Makes the document of the view's scroll-end test: three minutes of chords,
// one a bar at 120 beats a minute, analysed into <folder>/long.zel and listed.
// VANTREL_HOME roots the program's folders.
// Usage: view_long_document <folder>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "worker_document.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: view_long_document <folder>\n");
        return 2;
    }
    if (std::getenv("VANTREL_HOME") == nullptr) {
        std::fprintf(stderr, "VANTREL_HOME must name the test's home\n");
        return 2;
    }
    constexpr double kSeconds = 180.0;
    constexpr double kBar = 2.0;
    static const int kRoots[] = {0, 5, 7, 3};
    std::vector<float> samples(static_cast<size_t>(kSeconds * worker_document::kRate), 0.0f);
    for (int bar = 0; bar * kBar < kSeconds; ++bar) {
        const double root = 220.0 * std::exp2(kRoots[bar % 4] / 12.0);
        for (const int interval : {0, 4, 7}) {
            worker_document::addTone(samples, bar * kBar, (bar + 1) * kBar - 0.05, root * std::exp2(interval / 12.0),
                                     0.15, 6);
        }
    }
    if (!worker_document::makeListedZel(argv[1], "long", samples, 0.0f, 0.0f)) {
        return 1;
    }
    gStatusValues.barlines = 1;
    if (writeStatusFile() == 0) {
        std::fprintf(stderr, "could not write the status file\n");
        return 1;
    }
    return 0;
}
