// A locale whose decimal separator is a comma, for tests that must hold in the user's locale too.
// The system's copy is used when it is installed; otherwise localedef makes one, once per test
// program, in a scratch folder of its own.
#pragma once

#include "tools/testsupport/RunTool.h"
#include "tools/testsupport/ScratchDir.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace playertest {

struct MadeLocale {
    locale_t locale = nullptr; // null: could not be made here
    std::string why;           // why not
};

inline const MadeLocale& DecimalCommaLocale() {
    static const MadeLocale made = [] {
        MadeLocale m;
        const char* name = "de_DE.UTF-8";
        m.locale = ::newlocale(LC_ALL_MASK, name, nullptr);
        if (m.locale != nullptr) {
            return m;
        }
        const std::string folder = testsupport::NewProgramScratchDir("locale").string();
        const auto built =
            testsupport::RunTool({"localedef", "-i", "de_DE", "-f", "UTF-8", folder + "/" + name});
        if (built.exitCode != 0) {
            m.why = "localedef could not make " + std::string(name) + ": " + built.output;
            return m;
        }
        // The C library looks for locales in LOCPATH while the locale is made, and only then.
        const char* previous = std::getenv("LOCPATH");
        const std::string kept = previous != nullptr ? previous : "";
        ::setenv("LOCPATH", folder.c_str(), 1);
        m.locale = ::newlocale(LC_ALL_MASK, name, nullptr);
        if (previous != nullptr) {
            ::setenv("LOCPATH", kept.c_str(), 1);
        } else {
            ::unsetenv("LOCPATH");
        }
        if (m.locale == nullptr) {
            m.why = "the locale made by localedef does not load";
        }
        return m;
    }();
    return made;
}

inline locale_t CLocale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

// The calling thread formats in locale until the object goes.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale) : m_previous(::uselocale(locale)) {}
    ~ThreadLocale() { ::uselocale(m_previous); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t m_previous;
};

} // namespace playertest
