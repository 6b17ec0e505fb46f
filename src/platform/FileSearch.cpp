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

bool WildcardMatch(const std::string& Source, size_t SourcePos, const std::string& Pattern,
                   size_t PatternPos) {
    if (Source.empty()) return Pattern.empty();
    if (PatternPos == 1 && (Pattern == "*.*" || Pattern == "*")) return true;
    if (Pattern.empty()) return SourcePos == Source.size() + 1;
    for (;;) {
        if (SourcePos > Source.size() && PatternPos > Pattern.size()) return true;
        if (PatternPos > Pattern.size()) return false;
        const char p = Pattern[PatternPos - 1];
        if (p == '*') {
            if (PatternPos == Pattern.size()) return true;
            for (size_t k = SourcePos; k <= Source.size() + 1; ++k) {
                if (WildcardMatch(Source, k, Pattern, PatternPos + 1)) return true;
            }
            return false;
        }
        if (SourcePos > Source.size()) return false;
        if (p != '?' && Source[SourcePos - 1] != p) return false;
        ++SourcePos;
        ++PatternPos;
    }
}

static int SearchNext(TSearchRec& F) {
    TSearchRec::TState& s = *F.FindHandle;
    while (dirent* e = ::readdir(s.Dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!WildcardMatch(name, 1, s.Pattern, 1)) continue;
        struct stat st {};
        // Links count as what they point to; dangling ones are skipped.
        if (::stat((s.DirPath + name).c_str(), &st) != 0) continue;
        const uint32_t attr = ModeToAttr(st.st_mode, name);
        if ((attr & (faHidden | faSysFile | faDirectory) & ~s.Mask) != 0) continue;
        F.Name = name;
        F.Attr = attr;
        F.Size = static_cast<int64_t>(st.st_size);
        F.Time = DateTimeToFileDate(UnixToLocal(st.st_mtime));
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
