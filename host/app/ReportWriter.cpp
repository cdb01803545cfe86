// ReportWriter: buffered, staged file output and the HTML around the pages' reports.
#include "ReportWriter.h"
#include "HtmlText.h"
#include "Images.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sstream>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

namespace {

/// An output stream buffer that writes to a file descriptor through a fixed buffer. The first
/// write error sticks: from then on everything is dropped and the stream goes bad.
class FdOutBuf : public std::streambuf {
public:
  static constexpr size_t BufferBytes = size_t(1) << 20;

  // The descriptor is only borrowed: Stage closes it. There is no flushing destructor either, so
  // bytes still buffered are lost unless Flush is called first.
  explicit FdOutBuf(int Fd) : Fd(Fd), Buffer(new char[BufferBytes]) {
    setp(Buffer.get(), Buffer.get() + BufferBytes);
  }
  /// 0 while every write succeeded, else the errno of the first failure.
  int Error() const { return Err; }
  bool Flush() {
    if (!Drain())
      return false;
    return Err == 0;
  }

protected:
  // Called when the put area is full. Drain empties it, which leaves room to store C; an eof
  // argument only asks for the drain.
  int_type overflow(int_type C) override {
    if (!Drain())
      return traits_type::eof();
    if (!traits_type::eq_int_type(C, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(C);
      pbump(1);
    }
    return traits_type::not_eof(C);
  }
  // With 100 bytes of room, a 300-byte text drains the buffer and is then copied into it, while a
  // 2 MiB text is written directly after the drain. Draining first keeps the bytes in order.
  std::streamsize xsputn(const char *S, std::streamsize N) override {
    if (Err)
      return 0;
    size_t Room = size_t(epptr() - pptr());
    if (size_t(N) <= Room) {
      std::memcpy(pptr(), S, size_t(N));
      pbump(int(N));
      return N;
    }
    if (!Drain())
      return 0;
    if (size_t(N) >= BufferBytes)
      return WriteAll(S, size_t(N)) ? N : 0;
    std::memcpy(pptr(), S, size_t(N));
    pbump(int(N));
    return N;
  }
  int sync() override { return Drain() ? 0 : -1; }

private:
  bool Drain() {
    if (Err)
      return false;
    size_t N = size_t(pptr() - pbase());
    bool Ok = WriteAll(pbase(), N);
    // Reset even after a failed write: the pending bytes are dropped, and Err keeps later calls
    // from writing.
    setp(Buffer.get(), Buffer.get() + BufferBytes);
    return Ok;
  }
  // A write may take only part of the bytes, so the loop goes on from where it stopped; an
  // interrupted call is simply repeated.
  bool WriteAll(const char *P, size_t N) {
    while (N) {
      ssize_t W = ::write(Fd, P, N);
      if (W < 0) {
        if (errno == EINTR)
          continue;
        Err = errno;
        return false;
      }
      // A zero result sets no errno and would loop forever, so it is turned into an error here.
      if (W == 0) {
        Err = ENOSPC;
        return false;
      }
      P += W;
      N -= size_t(W);
    }
    return true;
  }

  int Fd;
  std::unique_ptr<char[]> Buffer;
  int Err = 0;
};

/// 0 when the folder's entries reached the disk (or the file system cannot tell), else errno.
int SyncFolder(const std::string &Folder) {
  int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0)
    return errno;
  // EINVAL and EROFS count as success, since some file systems cannot sync a folder. The result is
  // saved before close, which may change errno.
  int Err = ::fsync(Fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
  ::close(Fd);
  return Err;
}

// Only ASCII letters change, whatever the locale; the bytes of UTF-8 sequences stay as they are.
std::string Lower(std::string S) {
  for (char &C : S)
    if (C >= 'A' && C <= 'Z')
      C = char(C - 'A' + 'a');
  return S;
}

const char *const PageStyle = "body { font-family: sans-serif; font-size: 13px; margin: 1em 2em; "
                              "color: #222; background: #fff; }\n"
                              "nav { margin-bottom: 1em; }\n"
                              "td { line-height: 16px; }\n"
                              "td:first-child { white-space: nowrap; }\n"
                              "td img { vertical-align: top; }\n"
                              "a { color: #14c; }\n";

const char *const IndexStyle =
    "table.summary { border-collapse: collapse; margin-bottom: 1em; }\n"
    "table.summary th, table.summary td { border: 1px solid #ccc; padding: 2px 8px; "
    "text-align: left; }\n"
    "table.summary td.n { text-align: right; }\n";

void DocumentHead(std::ostream &O, const std::string &Title, const char *ExtraStyle) {
  O << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
    << HtmlEscape(Title) << "</title>\n<style>\n"
    << PageStyle << (ExtraStyle ? ExtraStyle : "") << "</style>\n</head>\n<body>\n";
}

const char *const DocumentTail = "</body>\n</html>\n";

// Title is escaped by DocumentHead, but Body writes straight into the document and must produce
// finished HTML itself.
void WritePageDocument(std::ostream &O, const std::string &Title,
                       const std::function<void(std::ostream &)> &Body) {
  DocumentHead(O, Title, nullptr);
  O << "<nav><a href=\"index.html\">Index of the reports</a></nav>\n";
  Body(O);
  O << DocumentTail;
}

} // namespace

std::string HtmlEscape(std::string_view Text) {
  // The same escaping as every page's: one function for every text that enters HTML.
  String Escaped = HTMLEscape(String(Text.data(), static_cast<int>(Text.size())));
  return std::string(static_cast<const char *>(Escaped), static_cast<size_t>(Escaped.Length()));
}

bool MakeDirectories(const std::string &Dir, std::string &Error) {
  if (Dir.empty()) {
    Error = "(empty folder name): " + std::string(std::strerror(ENOENT));
    return false;
  }
  // Create each prefix that ends before a "/", then the whole path.
  for (size_t I = 1; I <= Dir.size(); ++I) {
    // For "/var/x" this makes "/var" and then "/var/x". Starting at 1 keeps the leading slash from
    // giving an empty prefix.
    if (I < Dir.size() && Dir[I] != '/')
      continue;
    std::string Prefix = Dir.substr(0, I);
    // EEXIST is also what mkdir reports for a plain file, which is why the whole path is checked
    // with stat after the loop.
    if (::mkdir(Prefix.c_str(), 0777) == 0 || errno == EEXIST)
      continue;
    Error = Prefix + ": " + std::strerror(errno);
    return false;
  }
  struct stat St;
  if (::stat(Dir.c_str(), &St) != 0) {
    Error = Dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(St.st_mode)) {
    Error = Dir + ": " + std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

// Returns one name per input, in the same order. "Daily", "daily", "" and "index" become
// "Daily.html", "daily-2.html", "page.html" and "index-2.html". Names are compared in lower case,
// so two reports do not overwrite each other where the file system ignores case.
std::vector<std::string> PageFileNames(const std::vector<std::string> &SafeNames) {
  // Counted in bytes. It leaves room for the number, the extension and the additions Stage makes
  // for the temporary name within the usual 255-byte limit.
  constexpr size_t MaxBase = 200;
  std::set<std::string> Taken = {"index.html"};
  std::vector<std::string> Out;
  for (const std::string &Safe : SafeNames) {
    std::string Base = Safe.substr(0, MaxBase);
    if (Base.empty())
      Base = "page";
    std::string Name = Base + ".html";
    for (int N = 2; Taken.count(Lower(Name)); ++N)
      Name = Base + "-" + std::to_string(N) + ".html";
    Taken.insert(Lower(Name));
    Out.push_back(Name);
  }
  return Out;
}

ReportWriter::ReportWriter(std::string D) : Dir(std::move(D)) {
  // "out//" becomes "out", but a lone "/" is kept.
  while (Dir.size() > 1 && Dir.back() == '/')
    Dir.pop_back();
}

// Whatever was staged and not published is removed here, so an early return in a caller leaves no
// temporary files.
ReportWriter::~ReportWriter() { Discard(); }

void ReportWriter::Discard() {
  for (const Staged &F : Files)
    ::unlink(F.Temp.c_str());
  Files.clear();
}

bool ReportWriter::Prepare(std::string &Error) {
  return MakeDirectories(Dir, Error) && MakeDirectories(Dir + "/images", Error);
}

// Writes the whole content to a temporary file beside its final place, so that Publish can rename
// it within one file system. Write is called before Stage returns, so it may capture the caller's
// locals by reference.
bool ReportWriter::Stage(const std::string &Folder, const std::string &Name,
                         const std::function<void(std::ostream &)> &Write, std::string &Error) {
  std::string Final = Folder + "/" + Name;
  // The process id keeps two runs on the same folder from writing to one temporary file.
  std::string Temp = Folder + "/." + Name + ".tmp." + std::to_string(::getpid());
  int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0) {
    Error = Final + ": " + std::strerror(errno);
    return false;
  }
  // Listed before anything is written, so that Discard also removes this file when the writing
  // fails.
  Files.push_back({Temp, Final});
  int Err = 0;
  {
    // The inner scope ends the stream and its buffer before the descriptor is synced and closed.
    FdOutBuf Buf(Fd);
    std::ostream O(&Buf);
    Write(O);
    O.flush();
    // A write error gives its own errno. A stream that went bad without one, for example because
    // the writer set a failure state, is reported as EIO.
    if (!Buf.Flush())
      Err = Buf.Error();
    else if (!O.good())
      Err = EIO;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!Err && ::fsync(Fd) != 0 && errno != EINVAL && errno != EROFS)
    Err = errno;
  // The close runs even after an error, and the first error is the one reported.
  if (::close(Fd) != 0 && !Err)
    Err = errno;
  if (Err) {
    Error = Final + ": " + std::strerror(Err);
    // One failed file drops all files staged so far, not just this one.
    Discard();
    return false;
  }
  return true;
}

bool ReportWriter::StageImages(std::string &Error) {
  for (const TreeImage &Img : TreeImages()) {
    std::string Bytes = EncodeGif(Img.Image, TreeInk);
    if (!Stage(
            Dir + "/images", Img.FileName,
            [&](std::ostream &O) { O.write(Bytes.data(), std::streamsize(Bytes.size())); }, Error))
      return false;
  }
  return true;
}

// Builds in memory the same document that StagePage writes to a file.
std::string ReportWriter::PageDocument(const std::string &Title, const std::string &Body) {
  std::ostringstream O;
  WritePageDocument(O, Title, [&](std::ostream &S) { S << Body; });
  return O.str();
}

bool ReportWriter::StagePage(const std::string &FileName, const std::string &Title,
                             const std::function<void(std::ostream &)> &Body, std::string &Error) {
  return Stage(
      Dir, FileName, [&](std::ostream &O) { WritePageDocument(O, Title, Body); }, Error);
}

// Names, titles and dates are escaped, while the counts are plain numbers. Without any access
// there are no dates, and both cells show "-".
bool ReportWriter::StageIndex(const std::vector<PageLink> &Pages, const RunSummary &Run,
                              std::string &Error) {
  return Stage(
      Dir, "index.html",
      [&](std::ostream &O) {
        DocumentHead(O, "breakout reports", IndexStyle);
        O << "<h1>breakout reports</h1>\n<h2>Pages</h2>\n<ul>\n";
        for (const PageLink &P : Pages)
          O << "<li><a href=\"" << HtmlEscape(P.FileName) << "\">" << HtmlEscape(P.Title)
            << "</a></li>\n";
        O << "</ul>\n<h2>This run</h2>\n<table class=\"summary\">\n"
          << "<tr><th>Input</th><th>Lines</th><th>Skipped</th></tr>\n";
        for (const InputSummary &In : Run.Inputs)
          O << "<tr><td>" << HtmlEscape(In.Name == "-" ? "(stdin)" : In.Name)
            << "</td><td class=\"n\">" << In.Lines << "</td><td class=\"n\">" << In.Skipped
            << "</td></tr>\n";
        O << "</table>\n<table class=\"summary\">\n"
          << "<tr><th>Lines read</th><td class=\"n\">" << Run.Lines << "</td></tr>\n"
          << "<tr><th>Accesses</th><td class=\"n\">" << Run.Accesses << "</td></tr>\n"
          << "<tr><th>Lines skipped</th><td class=\"n\">" << Run.Skipped << "</td></tr>\n"
          << "<tr><th>First date</th><td>"
          << (Run.HaveDates ? HtmlEscape(Run.FirstDate) : std::string("-")) << "</td></tr>\n"
          << "<tr><th>Last date</th><td>"
          << (Run.HaveDates ? HtmlEscape(Run.LastDate) : std::string("-"))
          << "</td></tr>\n</table>\n"
          << DocumentTail;
      },
      Error);
}

// Renames in staging order, so an index staged last appears only after the pages it links to. Each
// rename is atomic, but the set is not: a failure midway leaves the earlier files published.
bool ReportWriter::Publish(std::string &Error) {
  for (size_t I = 0; I < Files.size(); ++I) {
    if (::rename(Files[I].Temp.c_str(), Files[I].Final.c_str()) != 0) {
      Error = Files[I].Final + ": " + std::strerror(errno);
      // What was renamed already is complete; drop the rest.
      Files.erase(Files.begin(), Files.begin() + long(I));
      Discard();
      return false;
    }
  }
  // Cleared before the folders are synced: no temporary files are left, and a sync error below
  // does not undo the renames.
  Files.clear();
  for (const std::string &Folder : {Dir + "/images", Dir})
    if (int Err = SyncFolder(Folder)) {
      Error = Folder + ": " + std::strerror(Err);
      return false;
    }
  return true;
}

} // namespace breakout
