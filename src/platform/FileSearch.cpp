#include "platform/FileSearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/DosTime.h"
#include "platform/FileAttributes.h"
#include "platform/Paths.h"

struct TSearchRec::TState {
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, Closer> Dir;
    std::string DirPath;
    std::string Pattern;
    uint32_t Mask = 0;
};

TSearchRec::TSearchRec() = default;
TSearchRec::~TSearchRec() = default;

// Format notes: "*" is the only wildcard that spans characters, so a match
// never needs more than the last "*" seen. Matching greedily and, on a
// mismatch, letting that "*" take one more character gives the same answers
// as trying every split recursively, in time O(name x pattern) instead of
// exponential in the number of stars.
bool WildcardMatch(const std::string& Source, size_t SourcePos, const std::string& Pattern,
                   size_t PatternPos) {
    if (Source.empty()) return Pattern.empty();
    if (PatternPos == 1 && (Pattern == "*.*" || Pattern == "*")) return true;
    if (Pattern.empty()) return SourcePos == Source.size() + 1;
    const size_t n = Source.size();
    const size_t m = Pattern.size();
    size_t s = SourcePos - 1;
    size_t p = PatternPos - 1;
    if (s > n) {
        // Beyond the end of the name: only the end of the pattern, or a final "*", matches.
        return p >= m || (p == m - 1 && Pattern[p] == '*');
    }
    constexpr size_t kNoStar = static_cast<size_t>(-1);
    size_t star = kNoStar;  // pattern index of the last "*" met
    size_t starFrom = 0;    // where the name part that "*" takes ends so far
    while (s < n) {
        if (p < m && Pattern[p] == '*') {
            star = p++;
            starFrom = s;
        } else if (p < m && (Pattern[p] == '?' || Pattern[p] == Source[s])) {
            ++s;
            ++p;
        } else if (star != kNoStar) {
            p = star + 1;
            s = ++starFrom;
        } else {
            return false;
        }
    }
    while (p < m && Pattern[p] == '*') ++p;
    return p >= m;
}

static int SearchNext(TSearchRec& F) {
    TSearchRec::TState& s = *F.FindHandle;
    while (dirent* e = ::readdir(s.Dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!WildcardMatch(name, 1, s.Pattern, 1)) continue;
        struct stat st {};
        const std::string path = s.DirPath + name;
        // Links count as what they point to; those that lead nowhere are found
        // only for a caller who asks for them.
        int linkError = 0;
        if (::stat(path.c_str(), &st) != 0) {
            linkError = errno;
            if ((s.Mask & faSymLink) == 0 || ::lstat(path.c_str(), &st) != 0 ||
                !S_ISLNK(st.st_mode)) {
                continue;
            }
        }
        uint32_t attr = ModeToAttr(st.st_mode, name);
        if (linkError != 0) attr = faSymLink | (attr & faHidden);
        // A mask that itself begins with "." asks for hidden names.
        const uint32_t asked = s.Pattern.starts_with('.') ? s.Mask | faHidden : s.Mask;
        if ((attr & (faHidden | faSysFile | faDirectory) & ~asked) != 0) continue;
        F.Name = name;
        F.Attr = attr;
        F.LinkError = linkError;
        F.Size = linkError != 0 ? 0 : static_cast<int64_t>(st.st_size);
        F.Time = DateTimeToFileDate(UnixToLocal(st.st_mtime));
        F.Identity = IdentityOf(st);
        return 0;
    }
    return ENOENT;
}

int FindFirst(const std::string& Path, uint32_t Attr, TSearchRec& F) {
    FindClose(F);
    auto state = std::make_unique<TSearchRec::TState>();
    state->DirPath = ExtractFilePath(Path);
    state->Pattern = ExtractFileName(Path);
    state->Mask = Attr;
    state->Dir.reset(::opendir(state->DirPath.empty() ? "." : state->DirPath.c_str()));
    if (!state->Dir) return errno;
    F.FindHandle = std::move(state);
    const int r = SearchNext(F);
    if (r != 0) FindClose(F);
    return r;
}

int FindNext(TSearchRec& F) {
    if (!F.FindHandle) return EBADF;
    return SearchNext(F);
}

void FindClose(TSearchRec& F) { F.FindHandle.reset(); }
