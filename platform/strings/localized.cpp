// The localized string table: Qt Linguist tables, id-based, one per language
// under <resources>/strings/lmup_<language>.qm, tried in the user's languages
// and then in English.
#include <QString>
#include <QTranslator>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/resources.h"
#include "platform/strings/string_object.h"

struct LmBundle : LmObject {
    LmBundle() : LmObject(true) {}
};

namespace {

std::vector<std::string> gLanguagesForTests;

struct Tables {
    bool loaded = false;
    std::vector<std::unique_ptr<QTranslator>> chain;  // in lookup order
};

Tables& tables() {
    static Tables t;
    return t;
}

void addUnique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// "ja_JP.UTF-8@mod" and "ja-JP" give "ja_JP" and then "ja". Anything else
// that is not a plain name is dropped: it ends up in a file path.
void addLanguage(std::vector<std::string>& list, std::string entry) {
    entry = entry.substr(0, entry.find_first_of(".@"));
    std::replace(entry.begin(), entry.end(), '-', '_');
    if (entry.empty() || entry == "C" || entry == "POSIX") return;
    for (char c : entry) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return;
    }
    addUnique(list, entry);
    size_t underscore = entry.find('_');
    if (underscore != std::string::npos && underscore > 0) addUnique(list, entry.substr(0, underscore));
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void load(Tables& t) {
    std::vector<std::string> languages = lmup::strings::userLanguages();
    addUnique(languages, "en");
    const QString folder = QString::fromStdString(lmup::resources::root() + "/strings/");
    for (const std::string& language : languages) {
        auto table = std::make_unique<QTranslator>();
        if (table->load(folder + "lmup_" + QString::fromStdString(language) + ".qm")) {
            t.chain.push_back(std::move(table));
        }
    }
    t.loaded = true;
}

}  // namespace

namespace lmup::strings {

std::vector<std::string> userLanguages() {
    std::vector<std::string> list;
    if (!gLanguagesForTests.empty()) {
        for (const std::string& language : gLanguagesForTests) addLanguage(list, language);
        return list;
    }
    std::string preferred = env("LANGUAGE");
    for (size_t start = 0; start <= preferred.size();) {
        size_t colon = preferred.find(':', start);
        if (colon == std::string::npos) colon = preferred.size();
        addLanguage(list, preferred.substr(start, colon - start));
        start = colon + 1;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string locale = env(name);
        if (!locale.empty()) {
            addLanguage(list, locale);
            break;
        }
    }
    return list;
}

void setUserLanguages(const std::vector<std::string>& languages) {
    gLanguagesForTests = languages;
    reloadTables();
}

void reloadTables() {
    tables().chain.clear();
    tables().loaded = false;
}

}  // namespace lmup::strings

CFBundleRef CFBundleGetMainBundle() {
    static LmBundle bundle;
    return &bundle;
}

// There is one table, so bundle and tableName choose nothing.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef, CFStringRef key, CFStringRef value, CFStringRef) {
    if (key) {
        Tables& t = tables();
        if (!t.loaded) load(t);
        const QByteArray id =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(lmStringUtf16(key)), CFStringGetLength(key))
                .toUtf8();
        const QString idText = QString::fromUtf8(id);
        for (const auto& table : t.chain) {
            // An entry left empty counts as missing. So does one that reads as
            // its own id: lrelease stores an unfinished entry of an id-based
            // table as its source text, which is often the id itself.
            QString text = table->translate(nullptr, id.constData());
            if (!text.isEmpty() && text != idText) {
                auto* units = reinterpret_cast<const char16_t*>(text.constData());
                return lmup::strings::detail::newString(std::u16string(units, size_t(text.size())));
            }
        }
    }
    return static_cast<CFStringRef>(lmup::strings::detail::retain(value ? value : key));
}
