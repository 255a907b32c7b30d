/*
 * Loads the texts of one locale from a file into an ini table and answers lookups by section and
 * key, going to the English table and finally to the key itself when a text is absent.
 * setliffoldername comes first: it settles the folders, loads English as the fallback and then
 * chooses and loads the working locale through setLocale. A table is filled before it is published
 * under the lock, and lookups copy the shared pointers, so a change of locale does not disturb a
 * lookup under way. translateFmt builds on translate and fills in arguments. The branding values
 * that translate inserts live apart, under a lock of their own.
 */
#include "core/language.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "core/data_folders.h"
#include "core/engine_utils.h"
#include "core/logger.h"

namespace salvor {
namespace {

// Language files are a few hundred kilobytes; a larger one is no language file.
constexpr int64_t kMaxLanguageFileBytes = 16 * 1024 * 1024;
// Locale codes name a file: only plain codes, so that no code can lead out of the language folder.
constexpr size_t kMaxLocaleCodeLength = 32;

// getLanguageName lower-cases the wanted code before comparing, so an entry with capitals here
// would not match anything. A code that is not listed is shown as it is.
constexpr std::pair<const char*, const char*> kLanguageNames[] = {
    {"ar", "Arabic"},
    {"de", "German"},
    {"el", "Greek"},
    {"en", "English"},
    {"es", "Spanish"},
    {"fr", "French"},
    {"it", "Italian"},
    {"iw", "Hebrew"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
    {"nl", "Dutch"},
    {"pt", "Portuguese"},
    {"ru", "Russian"},
    {"tr", "Turkish"},
    {"zh_cn", "Chinese (China)"},
    {"zh_tw", "Chinese (Taiwan)"},
    {"cz", "Czech"},
    {"da", "Danish"},
    {"fi", "Finnish"},
    {"hu", "Hungarian"},
    {"no", "Norwegian"},
    {"pl", "Polish"},
    {"sv", "Swedish"},
};

// The mutex and the values are function-local statics, built on first use, so other static
// initialisers may call them. Touch the reference from brandingValues only while holding this
// lock.
std::mutex& brandingLock() {
    static std::mutex m;
    return m;
}
Branding& brandingValues() {
    static Branding b;
    return b;
}

bool isPlainLocaleCode(std::string_view code) {
    if (code.empty() || code.size() > kMaxLocaleCodeLength) return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// cannot loop. The searched text must not be empty: an empty one is found at each position and the
// loop would not end.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

// The whole file without its byte-order mark; false when it cannot be read or is too large.
bool readLanguageFile(const std::string& path, std::string& text) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size > kMaxLanguageFileBytes) return false;
    return LoadFileToStream(path, text);
}

// "de_DE.UTF-8@euro" -> {"de", "DE"}; "C" and "POSIX" name no language.
std::pair<std::string, std::string> splitPosixLocale(std::string_view value) {
    // Without a suffix find_first_of gives npos, and substr then takes the whole value. An empty
    // value yields two empty strings.
    const size_t end = value.find_first_of(".@");
    std::string_view name = value.substr(0, end);
    if (name == "C" || name == "POSIX") return {};
    const size_t underscore = name.find('_');
    // Without an underscore its position is npos, and the minimum leaves two letters: "de" stays
    // "de" with an empty country.
    std::string language = asciiLower(name.substr(0, std::min<size_t>(underscore, 2)));
    std::string country;
    if (underscore != std::string_view::npos) country = std::string(name.substr(underscore + 1, 2));
    return {language, country};
}

// "{12}" at pos: the index, and where the place ends; npos when there is no place there. "{12|one|other}"
// is the word for a count: forms gets "one|other".
size_t parsePlace(const std::string& text, size_t pos, size_t& index, std::string_view* forms = nullptr) {
    size_t p = pos + 1;
    index = 0;
    size_t digits = 0;
    // Nine digits at most keep the index within 999999999, which fits even a 32-bit size_t. A
    // tenth digit is left standing where "}" or "|" is expected, so the text is not taken as a
    // place.
    while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 9) {
        index = index * 10 + static_cast<size_t>(text[p] - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || p >= text.size()) return std::string::npos;
    if (digits > 1 && text[pos + 1] == '0') return std::string::npos;  // "{01}" is not the place of 1
    // A caller that passes no forms gets npos for a place with a bar, since the test for "}" below
    // fails.
    if (forms && text[p] == '|') {
        const size_t end = text.find('}', p);
        if (end == std::string::npos) return std::string::npos;
        const std::string_view inside = std::string_view(text).substr(p + 1, end - p - 1);
        // Two forms need a second bar. An inner "{" means that the brace found closes another
        // place, as in "{1|x {0}", so this one is not a place. The view handed out points into
        // text, which must stay unchanged while it is used.
        if (inside.find('|') == std::string_view::npos || inside.find('{') != std::string_view::npos)
            return std::string::npos;
        *forms = inside;
        return end + 1;
    }
    if (text[p] != '}') return std::string::npos;
    return p + 1;
}

// The form of "one|other" for the argument: the first for a whole number equal to 1, else the second
// (English has no other forms; a text or a fraction takes the second).
std::string_view pluralForm(std::string_view forms, const FormatArg& a) {
    // The bar must be there, which parsePlace has checked. For "file|files" it is at 4: an integer
    // 1 gives "file", 3 gives "files". Further bars stay part of the second form.
    const size_t bar = forms.find('|');
    const bool one =
        (a.kind == FormatArg::Kind::Signed && a.i == 1) || (a.kind == FormatArg::Kind::Unsigned && a.u == 1);
    return one ? forms.substr(0, bar) : forms.substr(bar + 1);
}

}  // namespace

// --- loading ---

void TLanguage::setliffoldername(std::string_view folderName) {
    const std::string folder = SetPathDelims(folderName, '/');
    {
        std::scoped_lock lock(fLock);
        // Dropping the old table first matters when English fails to load: the fallback then ends
        // up empty and not set to the previous language.
        fCurrent.reset();
        fLangFolderName = folder;
    }
    // The folder that holds the language folder: where the English file was found, else the program's.
    const std::string relative = folder + "/en.lif";
    // With folder "lang" and the file at "/opt/app/lang/en.lif", 20 characters less the 11 of
    // "lang/en.lif" leave the base "/opt/app/". A path that consists of the relative part alone
    // has no base to give, so the program's folder is kept.
    const std::string english = FindResourceFile("en", "lif", folder);
    std::string base = GetExeDir();
    if (english.size() > relative.size() && english.ends_with(relative))
        base = english.substr(0, english.size() - relative.size());
    // An empty base stays empty: adding a slash would turn the relative path into one from the
    // root.
    if (!base.empty() && base.back() != '/') base += '/';
    {
        std::scoped_lock lock(fLock);
        fBaseFolder = base;
    }

    Logger().Log(TLogLevel::Info, "TLanguage.setliffoldername: lang init with locale \"en\"");
    // setLocale takes fLock itself, so it is called between the locked blocks. It loads into
    // fCurrent, from where the English table is moved to the fallback.
    setLocale("en");
    {
        std::scoped_lock lock(fLock);
        fFallback = std::move(fCurrent);
        fCurrent.reset();
    }

    std::vector<std::string> found = locateLanguageFileLocales(base + folder);
    std::string locale = getPreferredLocale(found);
    bool forced = false;
    const std::vector<std::string> args = programArgs();
    // Starts behind the program name and needs a word after "-lang", so the option in last place
    // is ignored. When it is given several times, the last one counts. The code is not compared
    // with the files found; setLocale refuses it when there is no such file.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-lang") {
            locale = args[i + 1];
            forced = true;
        }
    }
    {
        std::scoped_lock lock(fLock);
        fLocales = std::move(found);
        fLocaleForced = forced;
    }
    Logger().LogFmt(TLogLevel::Info, "TLanguage.setliffoldername: trying lang init with new locale: %s",
                    locale);
    setLocale(locale);
}

// Loads the file of a locale and makes it current. On false the earlier table and locale code stay
// in use; errors derived from std::exception are logged and reported as false as well.
bool TLanguage::setLocale(std::string_view locale) {
    try {
        if (!isPlainLocaleCode(locale)) {
            Logger().LogFmt(TLogLevel::Error, "TLanguage.setLocale: refused locale code \"%s\"", locale);
            return false;
        }
        std::string fileName;
        std::string previousLocale;
        {
            std::scoped_lock lock(fLock);
            fileName = fBaseFolder + fLangFolderName + "/" + std::string(locale) + ".lif";
            // Set before the file is checked, so currentFileName names the file last tried, even
            // when loading it failed.
            fCurrentFileName = fileName;
            previousLocale = fCurrentLocale;
        }
        struct stat st {};
        // A folder or device with a fitting name is refused here, before anything is read.
        if (stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            Logger().LogFmt(TLogLevel::Error, "TLanguage.setLocale: %s not found. Locale=%s", fileName,
                            previousLocale);
            return false;
        }
        Logger().LogFmt(TLogLevel::Info, "TLanguage.setLocale: locale file found: %s", locale);
        Logger().LogFmt(TLogLevel::Info, "TLanguage.setLocale: filename=%s", fileName);
        std::string text;
        if (!readLanguageFile(fileName, text)) {
            Logger().LogFmt(TLogLevel::Error, "TLanguage.setLocale: cannot read %s", fileName);
            return false;
        }
        // Reading and parsing run without the lock. The table is filled while no one else can see
        // it and published complete, so a concurrent lookup gets either the old or the new one.
        auto ini = std::make_shared<MemIniFile>();
        ini->loadFromText(text, MemIniFile::CommentRule::WholeLine);
        {
            std::scoped_lock lock(fLock);
            fCurrent = std::move(ini);
            fCurrentLocale = std::string(locale);
        }
        Logger().Log(TLogLevel::Info, "TLanguage.setLocale: success");
        return true;
    } catch (const std::exception& e) {
        Logger().LogFmt(TLogLevel::Error, "TLanguage.setLocale: %s (%s)", e.what(), exceptionClassName(e));
        return false;
    }
}

// The codes come in the order in which the system lists the folder, which is not sorted. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> TLanguage::locateLanguageFileLocales(const std::string& folder) const {
    std::vector<std::string> result;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return result;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        // The length test also drops a file named just ".lif", whose code would be empty.
        if (name == "." || name == ".." || name.size() <= 4) continue;
        // The ending is compared without regard to case, but the code keeps its spelling:
        // "zh_TW.lif" gives "zh_TW".
        if (!sameTextAscii(name.substr(name.size() - 4), ".lif")) continue;
        std::string code(name.substr(0, name.size() - 4));
        Logger().LogFmt(TLogLevel::Info, "TLanguage.locateLanguageFileLocales: found:%s", code);
        result.push_back(std::move(code));
    }
    closedir(dir);
    return result;
}

std::string TLanguage::getPreferredLocale(const std::vector<std::string>& locales) const {
    std::string value;
    // The usual POSIX precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG. A variable
    // that is set but empty counts as not set.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    const auto [language, country] = splitPosixLocale(value);
    // "de_DE.UTF-8" gives the full code "de_DE" and the fallback "de"; with files for "de" and
    // "en" the full code finds nothing and "de" is chosen. For "C" both are empty, so both
    // searches are skipped and English is the result.
    const std::string full = language.empty() || country.empty() ? language : language + "_" + country;
    const std::string& fallback = language;
    Logger().LogFmt(TLogLevel::Info, "TLanguage.getPreferredLocale: lang=%s", full);
    Logger().LogFmt(TLogLevel::Info, "TLanguage.getPreferredLocale: fallbacklang=%s", fallback);
    if (!full.empty())
        for (const std::string& l : locales)
            if (sameTextAscii(l, full)) return asciiLower(full);
    if (!fallback.empty())
        for (const std::string& l : locales)
            if (sameTextAscii(l, fallback)) return asciiLower(fallback);
    return "en";
}

std::string TLanguage::getLanguageName(std::string_view locale) {
    const std::string lower = asciiLower(locale);
    for (const auto& [code, name] : kLanguageNames)
        if (lower == code) return name;
    return std::string(locale);
}

// --- lookups ---

std::string TLanguage::translate(std::string_view section, std::string_view key) const {
    // The lock is held just for copying the pointers; the copies keep both tables alive even if
    // setLocale or clear replaces them meanwhile.
    std::shared_ptr<const MemIniFile> current, fallback;
    {
        std::scoped_lock lock(fLock);
        current = fCurrent;
        fallback = fFallback;
    }
    // Without a current table the fallback is not asked either: the key goes back untouched.
    if (!current) return std::string(key);
    std::string text = current->readString(section, key, "");
    // An entry with an empty value counts as missing, so an untranslated line "key=" shows the
    // English text.
    if (text.empty() && fallback) text = fallback->readString(section, key, "");
    if (text.empty()) {
        Logger().LogFmt(TLogLevel::Warning, "translate: not defined section=%s, key=%s", section, key);
        text = std::string(key);
    }
    // Turns the two characters backslash and n into a real line break. Running before the branding
    // step, it leaves the inserted names as they are.
    replaceAll(text, "\\n", "\r\n");
    // This test spares most texts the lock and the copy of the branding values. The replacements
    // run one after another, so a value that holds one of the later names has that replaced too.
    if (text.find("%global") != std::string::npos) {
        const Branding b = branding();
        replaceAll(text, "%globalproductnameshort%", b.productNameShort);
        replaceAll(text, "%globalproductnamelong%", b.productNameLong);
        replaceAll(text, "%globalcompanyname%", b.companyName);
        replaceAll(text, "%globalproducturl%", b.productURL);
        replaceAll(text, "%globalsupportmail%", b.supportMail);
    }
    return text;
}

std::string TLanguage::translateFmt(std::string_view section, std::string_view key,
                                    std::span<const FormatArg> args) const {
    // Branding is already inserted here, so a "{0}" within a branding value would be filled like
    // one in the translation.
    std::string text = translate(section, key);
    // One pass from left to right: an argument's text is never searched for places again.
    std::string out;
    bool used = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t brace = text.find('{', pos);
        if (brace == std::string::npos) break;
        size_t index = 0;
        std::string_view forms;
        const size_t end = parsePlace(text, brace, index, &forms);
        // What is not a place, or asks for an argument that was not passed, stays as text. Just
        // the brace is copied and the search resumes behind it, so "{{0}" with the argument "x"
        // gives "{x".
        if (end == std::string::npos || index >= args.size()) {
            out.append(text, pos, brace + 1 - pos);
            pos = brace + 1;
            continue;
        }
        out.append(text, pos, brace - pos);
        pos = end;
        used = true;
        const FormatArg& a = args[index];
        // A place with forms holds at least the bar, so empty forms mean a plain place. The word
        // comes without its number: "{0} {0|file|files}" gives "3 files" for 3.
        if (!forms.empty()) {
            out += pluralForm(forms, a);
            continue;
        }
        switch (a.kind) {
        case FormatArg::Kind::Signed: out += std::to_string(a.i); break;
        case FormatArg::Kind::Unsigned: out += std::to_string(a.u); break;
        // Two decimals whatever the value: 1.5 becomes "1.50".
        case FormatArg::Kind::Float: out += Format("%.2f", a.f); break;
        case FormatArg::Kind::Text: out += a.s; break;
        // A pointer ends up here: its place vanishes from the text and a warning is logged.
        default:
            Logger().LogFmt(TLogLevel::Warning, "unknown argument type in translation string: %s", key);
            break;
        }
    }
    // One filled place settles the style: the rest is added as it stands and percent signs remain
    // plain text, so "{0}% done" with 50 gives "50% done".
    if (used) {
        out.append(text, pos);
        return out;
    }
    // No place was filled, so the text is read as a format with "%" specifiers. An argument that
    // does not fit is logged and the unformatted text returned, so a faulty translation does not
    // stop the caller.
    try {
        return FormatArgs(text, args);
    } catch (const EConvertError&) {
        Logger().LogFmt(TLogLevel::Warning, "Badly formatted translation string -- \"%s\"!", key);
    } catch (const std::exception& e) {
        Logger().LogFmt(TLogLevel::Warning, "Unhandled %s exception while translating -- \"%s\"!",
                        exceptionClassName(e), e.what());
    }
    return text;
}

// --- state ---

std::string TLanguage::currentLocale() const {
    // This and the following getters return copies made under the lock, so a caller holds nothing
    // that a later change could alter.
    std::scoped_lock lock(fLock);
    return fCurrentLocale;
}
std::string TLanguage::currentFileName() const {
    std::scoped_lock lock(fLock);
    return fCurrentFileName;
}
std::string TLanguage::baseFolder() const {
    std::scoped_lock lock(fLock);
    return fBaseFolder;
}
std::vector<std::string> TLanguage::locales() const {
    std::scoped_lock lock(fLock);
    return fLocales;
}
bool TLanguage::localeForced() const {
    std::scoped_lock lock(fLock);
    return fLocaleForced;
}
// False after clear, and while setliffoldername has no table in place yet; translate then returns
// bare keys.
bool TLanguage::hasCurrentLanguage() const {
    std::scoped_lock lock(fLock);
    return fCurrent != nullptr;
}

// Lets go of the tables, though a lookup that has copied the pointers still finishes with them.
// setliffoldername has to run again before setLocale, which builds its path from the folder names
// emptied here.
void TLanguage::clear() {
    std::scoped_lock lock(fLock);
    fCurrent.reset();
    fFallback.reset();
    fCurrentFileName.clear();
    fBaseFolder.clear();
    fLangFolderName.clear();
    fCurrentLocale.clear();
    fLocales.clear();
    fLocaleForced = false;
}

TLanguage& Language() {
    static TLanguage table;
    return table;
}

// Empties the one shared object without destroying it, so references obtained from Language()
// remain valid.
void FreeLanguage() {
    Language().clear();
    setBranding(Branding{});
}

Branding branding() {
    std::scoped_lock lock(brandingLock());
    return brandingValues();
}

// The caller's copy is made before the lock is taken and just moved in under it. Translated texts
// are not cached, so the next lookup already uses the new values.
void setBranding(Branding values) {
    std::scoped_lock lock(brandingLock());
    brandingValues() = std::move(values);
}

std::string trSection(std::string_view section, std::string_view key) {
    return Language().translate(section, key);
}

}  // namespace salvor
