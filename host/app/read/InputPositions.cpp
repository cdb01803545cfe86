// Input positions: the records, the resume plan and the blob (see InputPositions.h).
#include "read/InputPositions.h"
#include "TextHash.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

namespace breakout {
namespace {

// Decides, from records of how far earlier runs read each file, where this run starts in each
// input, and turns those records into bytes and back. ObserveOpenFile captures a file's identity,
// size and first bytes; PlanRun compares these with the old records through PlanInput, then
// corrects the plans once all inputs are known. While lines are counted, a PositionTracker keeps
// the new record, and MergePositions joins new records with old ones for EncodePositions. A file
// is recognised by device and inode or by the hash of its start, so InputHash and the byte layout
// must stay stable between runs.
constexpr uint32_t BlobVersion = 2;
/// The version before the live flag; read as ever.
constexpr uint32_t BlobVersionNoLive = 1;
constexpr uint8_t FlagCompressed = 1;
constexpr uint8_t FlagLive = 2;
/// Bytes of a record besides its name.
constexpr size_t RecordFixedBytes = 4 + 8 + 8 + 8 + 1 + 8 + 8 + 4 + 8 + 8 + 8;

// Hashes only as many bytes as the record covered, so a file that has grown still matches: a
// record made at 100 bytes is compared with the first 100 of a longer head. A zero length matches
// nothing, as it would otherwise match every file.
bool headMatches(const InputPosition &R, const ObservedInput &In) {
  if (R.HeadLength == 0 || R.HeadLength > In.Head.size())
    return false;
  // The hash is kept in the input together with its length, so comparing many records of the same
  // head length hashes once. Both must change together, even though the input is passed as const.
  if (In.HashedLength != R.HeadLength) {
    In.Hashed = InputHash(std::string_view(In.Head).substr(0, R.HeadLength));
    In.HashedLength = R.HeadLength;
  }
  return In.Hashed == R.HeadHash;
}

/// The name's last component: rotation keeps a file in its folder or moves it to another one.
std::string_view baseName(std::string_view Name) {
  const size_t Slash = Name.rfind('/');
  return Slash == std::string_view::npos ? Name : Name.substr(Slash + 1);
}

/// Whether the name \p Name is \p Base with something after it (access.log.1, access.log-DATE,
/// access.log.2.gz beside access.log): a name rotation gives a file named Base.
bool NamedAfter(std::string_view Base, std::string_view Name) {
  // The name must be strictly longer, so a file is not named after itself, and an empty base is
  // refused because every name starts with it.
  return !Base.empty() && Name.size() > Base.size() && Name.compare(0, Base.size(), Base) == 0;
}

/// Whether \p Later is the same file as \p First: the same identity, or a copy of it (the same
/// kind, the same size on disk and the same start).
bool sameFile(const ObservedInput &First, const ObservedInput &Later) {
  // Standard input is never a duplicate. Two empty heads prove nothing either, so empty files
  // count as the same only by device and inode.
  if (First.Standard || Later.Standard)
    return false;
  if (First.Device == Later.Device && First.Inode == Later.Inode)
    return true;
  return !First.Head.empty() && First.Compressed == Later.Compressed && First.Size == Later.Size &&
         First.Head == Later.Head;
}

/// Whether \p In can hold what was read of \p R: a plain file must be at least that long (the
/// length of a compressed one's content shows only while it is read).
bool longEnough(const InputPosition &R, const ObservedInput &In) {
  // Equality is allowed: a file that ends exactly at the recorded offset has been read in full and
  // has nothing new.
  return In.Compressed || R.Offset <= In.Size;
}

void putU8(std::string &S, uint8_t V) { S += char(V); }
// Shifts put the lowest byte first whatever the machine's own byte order, which is the order
// Cursor::get reads back.
void putU32(std::string &S, uint32_t V) {
  for (int I = 0; I < 4; ++I)
    S += char((V >> (8 * I)) & 0xff);
}
void putU64(std::string &S, uint64_t V) {
  for (int I = 0; I < 8; ++I)
    S += char((V >> (8 * I)) & 0xff);
}

/// Reads little-endian fields off the front of a blob.
class Cursor {
public:
  explicit Cursor(std::string_view B) : B(B) {}
  size_t left() const { return B.size(); }
  // Goes from the last byte to the first, so the bytes 02 01 give 0x0102. Neither this nor take
  // checks the length: the caller must have compared left() first.
  uint64_t get(int Bytes) {
    uint64_t V = 0;
    for (int I = Bytes - 1; I >= 0; --I)
      V = (V << 8) | uint8_t(B[size_t(I)]);
    B.remove_prefix(size_t(Bytes));
    return V;
  }
  std::string_view take(size_t N) {
    std::string_view R = B.substr(0, N);
    B.remove_prefix(N);
    return R;
  }

private:
  std::string_view B;
};

} // namespace

uint64_t InputHash(std::string_view Bytes) {
  // FNV-1a over the bytes, then the string hash's 64-bit finaliser so that every input bit
  // reaches every output bit. Fixed for good: the hashes are stored in state files (as the
  // finaliser is, which the pages' table order and saved state depend on too).
  uint64_t H = 0xcbf29ce484222325ULL;
  for (unsigned char C : Bytes) {
    H ^= C;
    H *= 0x100000001b3ULL;
  }
  H ^= uint64_t(Bytes.size());
  return MixHashBits(H);
}

// Covers the same fields that EncodePositions writes. A field added to the record has to be added
// here, in the encoder and in the decoder.
bool InputPosition::operator==(const InputPosition &O) const {
  return Name == O.Name && Device == O.Device && Inode == O.Inode && Size == O.Size &&
         Compressed == O.Compressed && Offset == O.Offset && Lines == O.Lines &&
         HeadLength == O.HeadLength && HeadHash == O.HeadHash &&
         LastLineOffset == O.LastLineOffset && LastLineHash == O.LastLineHash && Live == O.Live;
}

bool ObserveOpenFile(int Fd, const std::string &Name, ObservedInput &Out, std::string &Error) {
  Error.clear();
  // Starting from a fresh object also drops a head hash cached for whatever the object described
  // before.
  Out = ObservedInput();
  Out.Name = Name;
  struct stat St;
  if (::fstat(Fd, &St) != 0) {
    Error = Name + ": " + std::strerror(errno);
    return false;
  }
  Out.Device = uint64_t(St.st_dev);
  Out.Inode = uint64_t(St.st_ino);
  Out.Size = uint64_t(St.st_size);
  Out.ModifiedNs = int64_t(St.st_mtim.tv_sec) * 1000000000 + int64_t(St.st_mtim.tv_nsec);
  Out.Head.resize(InputHeadBytes);
  size_t Got = 0;
  while (Got < InputHeadBytes) {
    // pread leaves the descriptor's own offset alone, so looking at the head does not move the
    // place a later read starts from. It may return fewer bytes than asked, hence the loop until
    // the head is full or the file ends.
    ssize_t N = ::pread(Fd, &Out.Head[Got], InputHeadBytes - Got, off_t(Got));
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0) {
      Error = Name + ": " + std::strerror(errno);
      return false;
    }
    if (N == 0)
      break;
    Got += size_t(N);
  }
  // Cuts the buffer to what was read; otherwise a short file's head would carry zero bytes into
  // the hashes and comparisons.
  Out.Head.resize(Got);
  return true;
}

// Tries the strongest evidence first: the record with this device and inode, then any record with
// the same start, and only then the reasons for not resuming. Records without lines are passed
// over, since there is nothing to resume from.
ResumePlan PlanInput(const std::vector<InputPosition> &Records, const ObservedInput &Input,
                     bool Reread) {
  using Why = ResumePlan::Why;
  ResumePlan P;
  if (Input.Standard) {
    P.Reason = Why::Standard;
    return P;
  }
  if (Reread) {
    P.Reason = Why::Reread;
    return P;
  }
  auto resumeFrom = [&](int I, Why Reason) {
    const InputPosition &R = Records[size_t(I)];
    P.Reason = Reason;
    P.Resume = true;
    P.Record = I;
    // Resumes at the start of the last line read, not after it, so that this line can be checked
    // with IsRecordedLastLine. With 20 lines read to offset 1000 and the last starting at 950,
    // SkipBytes is 950 and SkipLines 20, which already includes that line.
    P.SkipBytes = R.LastLineOffset;
    P.SkipLines = R.Lines;
    return P;
  };

  int Same = -1;
  for (size_t I = 0; I < Records.size(); ++I)
    if (Records[I].Lines > 0 && Records[I].Device == Input.Device &&
        Records[I].Inode == Input.Inode) {
      Same = int(I);
      break;
    }
  if (Same >= 0 && headMatches(Records[size_t(Same)], Input) &&
      longEnough(Records[size_t(Same)], Input))
    return resumeFrom(Same, Records[size_t(Same)].Name == Input.Name ? Why::Same : Why::Renamed);

  // Among records with the same start, the one read furthest wins, as a smaller offset would count
  // lines twice. For a plain file of 700 bytes and records at 500 and 900, the 900 fails
  // longEnough and 500 is taken; equal offsets keep the earlier record.
  int Best = -1;
  for (size_t I = 0; I < Records.size(); ++I) {
    const InputPosition &R = Records[I];
    if (R.Lines > 0 && headMatches(R, Input) && longEnough(R, Input) &&
        (Best < 0 || R.Offset > Records[size_t(Best)].Offset))
      Best = int(I);
  }
  if (Best >= 0)
    return resumeFrom(Best, Best == Same ? Why::Renamed : Why::Matched);

  if (Same >= 0) {
    const InputPosition &R = Records[size_t(Same)];
    // The record is named for the message and for IsNewFile, although nothing is resumed from it.
    P.Record = Same;
    P.Reason = (!Input.Compressed && R.Offset > Input.Size) || Input.Head.empty()
                   ? Why::Shorter
                   : Why::StartChanged;
    return P;
  }
  // Starts as a record of a file read further than this one reaches: an older copy of it.
  for (size_t I = 0; I < Records.size(); ++I)
    if (HoldsContent(Records[I], Input)) {
      // Only a plain file shorter than the record's offset gets here: with a record read to 5000,
      // a file of 3000 bytes with the same start is taken as already counted.
      P.Reason = Why::Contained;
      P.Record = int(I);
      return P;
    }
  return NewFilePlan(Input);
}

ResumePlan NewFilePlan(const ObservedInput &Input) {
  ResumePlan P;
  P.Reason = Input.Head.empty() ? ResumePlan::Why::Empty : ResumePlan::Why::NoRecord;
  return P;
}

// Looks at the start alone and not at the length, so a file cut short can still count as a holder
// of the record.
bool HoldsContent(const InputPosition &R, const ObservedInput &Input) {
  return R.Lines > 0 && !Input.Standard && headMatches(R, Input);
}

// Works in passes because later decisions need totals over all inputs: duplicates and first plans
// with the holder counts, then the new-file correction, then the lost records.
RunPlan PlanRun(const std::vector<InputPosition> &Old, const std::vector<ObservedInput> &Inputs,
                bool Reread) {
  using Why = ResumePlan::Why;
  RunPlan Run;
  Run.Inputs.resize(Inputs.size());
  Run.Holders.assign(Old.size(), 0);
  std::vector<bool> Read(Inputs.size(), false); // not a duplicate
  for (size_t I = 0; I < Inputs.size(); ++I) {
    const ObservedInput &In = Inputs[I];
    InputPlan &P = Run.Inputs[I];
    // Compares only with earlier inputs that are themselves read, so a third copy refers to the
    // first and not to the second.
    for (size_t J = 0; J < I && P.Plan.Reason != Why::Duplicate; ++J)
      if (Read[J] && sameFile(Inputs[J], In)) {
        P.Plan.Reason = Why::Duplicate;
        // For a duplicate this is an index into Inputs, while for the other reasons it is an index
        // into the old records.
        P.Plan.Record = int(J);
      }
    if (P.Plan.Reason == Why::Duplicate)
      continue;
    Read[I] = true;
    P.Plan = PlanInput(Old, In, Reread);
    for (size_t R = 0; R < Old.size(); ++R)
      Run.Holders[R] += HoldsContent(Old[R], In) ? 1 : 0;
    // Rotated from another input: named after it, and that one written since.
    const std::string_view Base = baseName(In.Name);
    for (size_t J = 0; J < Inputs.size() && !P.Rotated; ++J) {
      const std::string_view Other = baseName(Inputs[J].Name);
      // For example, access.log.1 is rotated when access.log is also named and was modified no
      // earlier. The search covers the whole list, so the order of the inputs does not matter.
      P.Rotated = J != I && !Inputs[J].Standard && !In.Standard && NamedAfter(Other, Base) &&
                  Inputs[J].ModifiedNs >= In.ModifiedNs;
    }
  }
  // Must wait until the holder counts are complete, as the file holding a record's content may
  // come later in the list than the one that took over its identity.
  for (size_t I = 0; I < Inputs.size(); ++I)
    if (IsNewFile(Run, Old, Run.Inputs[I].Plan, Inputs[I]))
      Run.Inputs[I].Plan = NewFilePlan(Inputs[I]);
  // A record whose file is named but changed (rewritten in place) is said by that input's
  // message.
  std::vector<bool> Changed(Old.size(), false);
  for (const InputPlan &P : Run.Inputs)
    if (P.Plan.Reason == Why::Shorter || P.Plan.Reason == Why::StartChanged)
      Changed[size_t(P.Plan.Record)] = true;
  // A reread starts every input from the beginning, so no record is needed to go on from and none
  // is reported.
  if (!Reread)
    for (size_t R = 0; R < Old.size(); ++R)
      if (Old[R].Live && Old[R].Lines > 0 && Run.Holders[R] == 0 && !Changed[R])
        Run.Lost.push_back(R);
  return Run;
}

bool IsNewFile(const RunPlan &Run, const std::vector<InputPosition> &Old, const ResumePlan &Plan,
               const ObservedInput &Input) {
  // Only plans that found the identity but not a usable continuation are candidates; the index
  // checks also protect the access to Old below.
  if ((Plan.Reason != ResumePlan::Why::Shorter && Plan.Reason != ResumePlan::Why::StartChanged) ||
      Plan.Record < 0 || size_t(Plan.Record) >= Old.size())
    return false;
  const size_t R = size_t(Plan.Record);
  // The input's own match is subtracted from the holders. If access.log was copied to access.log.1
  // and emptied, the copy gives one holder and access.log none, so 1 > 0 makes it a new file; if
  // it still matched itself, two holders would be needed.
  return !Old[R].Live || Old[R].Name != Input.Name ||
         Run.Holders[R] > (HoldsContent(Old[R], Input) ? 1u : 0u);
}

std::string LostMessage(const InputPosition &R, bool RotatedNamed) {
  const std::string Name = R.Name.empty() ? std::string("(a file)") : R.Name;
  const std::string Head = Name + ": read up to line " + std::to_string(R.Lines) +
                           " by the last run, and no file named goes on from there: lines "
                           "written to it since are not counted; ";
  if (RotatedNamed)
    return Head + "none of the rotated files named holds them (more rotations since the last run "
                  "than the rotation keeps files?)";
  return Head + "name it, or the file it was rotated to, as well (" + Name +
         "* takes every rotated one)";
}

bool NamesRotatedOf(const InputPosition &R, const std::vector<ObservedInput> &Inputs) {
  const std::string_view Base = baseName(R.Name);
  for (const ObservedInput &In : Inputs) {
    if (!In.Standard && NamedAfter(Base, baseName(In.Name)))
      return true;
  }
  return false;
}

std::string DuplicateMessage(const ObservedInput &Input, const ObservedInput &First) {
  return Input.Name + ": the same file as " + First.Name + "; read once";
}

/// What a change of the file being written adds: what the last run read of it is in no input
/// (the run's plan found a file that holds it a new file at this identity instead).
std::string changedTail(const InputPosition *Record) {
  // A record that is not live was carried over from an earlier run, so the warning about where the
  // last run stopped does not apply.
  if (!Record || !Record->Live)
    return "";
  return ", and no file named goes on from its line " + std::to_string(Record->Lines) +
         ", where the last run stopped: lines written to it after that are not counted (copied "
         "by rotation? name the copy as well)";
}

std::string PlanMessage(const ResumePlan &Plan, const ObservedInput &Input,
                        const InputPosition *Record) {
  switch (Plan.Reason) {
  case ResumePlan::Why::Contained:
    return Input.Name + ": holds only lines counted already" +
           (Record
                ? " (" + Record->Name + ", read up to line " + std::to_string(Record->Lines) + ")"
                : std::string()) +
           "; not read";
  case ResumePlan::Why::Shorter:
    return Input.Name + ": shorter than when it was last read; read from the beginning" +
           changedTail(Record);
  case ResumePlan::Why::StartChanged:
    return Input.Name + ": its start changed since it was last read; read from the beginning" +
           changedTail(Record);
  // The other reasons give an empty string, which means there is nothing to tell; duplicates have
  // their own message in DuplicateMessage.
  default:
    return "";
  }
}

bool IsRecordedLastLine(const InputPosition &Record, std::string_view Line,
                        uint64_t PositionAfterLine) {
  // The line must end exactly at the recorded offset and fit in the recorded span, which may be
  // longer than the text because of the line ending: from 950 to 1000 fits a text of 49 bytes and
  // a newline. The hash comes last, once the cheap tests have passed.
  return Record.Lines > 0 && PositionAfterLine == Record.Offset &&
         PositionAfterLine > Record.LastLineOffset &&
         PositionAfterLine - Record.LastLineOffset >= Line.size() &&
         InputHash(Line) == Record.LastLineHash;
}

InputPosition PositionAfterReading(const ObservedInput &Input, uint64_t Offset, uint64_t Lines,
                                   uint64_t LastLineOffset, std::string_view LastLine) {
  InputPosition R;
  R.Name = Input.Name;
  R.Device = Input.Device;
  R.Inode = Input.Inode;
  R.Size = Input.Size;
  R.Compressed = Input.Compressed;
  R.Offset = Offset;
  R.Lines = Lines;
  // A file shorter than the head limit records its real length, and headMatches later hashes just
  // that many bytes of the grown file.
  R.HeadLength = uint32_t(std::min(Input.Head.size(), InputHeadBytes));
  R.HeadHash = InputHash(std::string_view(Input.Head).substr(0, R.HeadLength));
  // Without lines the last-line offset stays unset, since DecodePositions refuses a record with no
  // lines but a nonzero position.
  if (Lines > 0) {
    R.LastLineOffset = LastLineOffset;
    R.LastLineHash = InputHash(LastLine);
  }
  return R;
}

// Name, identity and head come from the file as it is now, and only the progress from the old
// record, so a renamed file is recorded under its new name.
PositionTracker::PositionTracker(const ObservedInput &Input, const InputPosition *Resumed) {
  R = PositionAfterReading(Input, 0, 0, 0, "");
  if (Resumed) {
    R.Offset = Resumed->Offset;
    R.Lines = Resumed->Lines;
    R.LastLineOffset = Resumed->LastLineOffset;
    R.LastLineHash = Resumed->LastLineHash;
  }
}

void PositionTracker::Counted(uint64_t Count, std::string_view LastText, uint64_t LastStart,
                              uint64_t End) {
  // An empty batch must not replace the last line's hash with that of an empty text.
  if (Count == 0)
    return;
  // Lines add up while the offsets are overwritten, so batches have to arrive in file order. Only
  // the last line of a batch is hashed.
  R.Lines += Count;
  R.Offset = End;
  R.LastLineOffset = LastStart;
  R.LastLineHash = InputHash(LastText);
}

std::vector<InputPosition> MergePositions(const std::vector<InputPosition> &Old,
                                          const std::vector<InputPosition> &ThisRun,
                                          size_t MaxCarried) {
  struct IdHash {
    size_t operator()(const std::pair<uint64_t, uint64_t> &P) const {
      // Hashes the pair's raw bytes, which works because two 64-bit values leave no padding
      // between them.
      return size_t(InputHash(std::string_view(reinterpret_cast<const char *>(&P), sizeof P)));
    }
  };
  std::unordered_set<std::pair<uint64_t, uint64_t>, IdHash> Seen;
  std::vector<InputPosition> Out;
  // The latest record of each file read this run, in the order the files were first read.
  for (size_t I = 0; I < ThisRun.size(); ++I) {
    std::pair<uint64_t, uint64_t> Id{ThisRun[I].Device, ThisRun[I].Inode};
    if (!Seen.insert(Id).second)
      continue;
    // A file read more than once in the run keeps its first place in the list but takes its last
    // record.
    size_t Latest = I;
    for (size_t J = I + 1; J < ThisRun.size(); ++J)
      if (ThisRun[J].Device == Id.first && ThisRun[J].Inode == Id.second)
        Latest = J;
    Out.push_back(ThisRun[Latest]);
  }
  std::unordered_set<std::pair<uint64_t, uint64_t>, IdHash> Content; // head length and hash
  for (const InputPosition &R : Out)
    Content.insert({R.HeadLength, R.HeadHash});
  size_t Carried = 0;
  for (const InputPosition &R : Old) {
    if (Carried == MaxCarried)
      break;
    // An old record is dropped when a record already kept has the same start, which covers files
    // rotated or copied since. Dropped records do not count towards MaxCarried.
    if (Content.insert({R.HeadLength, R.HeadHash}).second) {
      Out.push_back(R);
      // Carried records can still be resumed from, but PlanRun reports only live ones as lost, so
      // a file missing for several runs is mentioned once.
      Out.back().Live = false;
      ++Carried;
    }
  }
  return Out;
}

std::string EncodePositions(const std::vector<InputPosition> &Records) {
  std::string S;
  putU32(S, BlobVersion);
  putU32(S, uint32_t(Records.size()));
  for (const InputPosition &R : Records) {
    putU32(S, uint32_t(R.Name.size()));
    S += R.Name;
    putU64(S, R.Device);
    putU64(S, R.Inode);
    putU64(S, R.Size);
    putU8(S, uint8_t((R.Compressed ? FlagCompressed : 0) | (R.Live ? FlagLive : 0)));
    putU64(S, R.Offset);
    putU64(S, R.Lines);
    putU32(S, R.HeadLength);
    putU64(S, R.HeadHash);
    putU64(S, R.LastLineOffset);
    putU64(S, R.LastLineHash);
  }
  return S;
}

bool DecodePositions(std::string_view Blob, std::vector<InputPosition> &Out, std::string &Error) {
  Out.clear();
  Error.clear();
  Cursor C(Blob);
  // Clears the output on every failure, so a caller never sees the records decoded before the bad
  // one.
  auto fail = [&](const std::string &What) {
    Out.clear();
    Error = "input positions: " + What;
    return false;
  };
  if (C.left() < 8)
    return fail("cut short in the header");
  uint32_t Version = uint32_t(C.get(4));
  uint32_t Count = uint32_t(C.get(4));
  if (Version != BlobVersion && Version != BlobVersionNoLive)
    return fail("version " + std::to_string(Version) + " is not one this program reads");
  // Bounds the count before memory is reserved for it: 146 bytes left allow at most 2 records.
  // Dividing instead of multiplying cannot overflow.
  if (Count > C.left() / RecordFixedBytes)
    return fail(std::to_string(Count) + " records announced in " + std::to_string(C.left()) +
                " bytes");
  Out.reserve(Count);
  for (uint32_t I = 0; I < Count; ++I) {
    std::string Which = "record " + std::to_string(I + 1);
    if (C.left() < 4)
      return fail("cut short in " + Which);
    uint32_t NameLen = uint32_t(C.get(4));
    // The name length is tested first so that the subtraction cannot wrap below zero. The 4 bytes
    // of the length itself are already consumed, which leaves 69 fixed bytes to require.
    if (NameLen > C.left() || C.left() - NameLen < RecordFixedBytes - 4)
      return fail("cut short in " + Which);
    InputPosition R;
    R.Name = std::string(C.take(NameLen));
    R.Device = C.get(8);
    R.Inode = C.get(8);
    R.Size = C.get(8);
    uint8_t Flags = uint8_t(C.get(1));
    // In the older version the live bit is unknown and refused, so its records all come out as not
    // live.
    const uint8_t Known = Version == BlobVersionNoLive ? FlagCompressed : FlagCompressed | FlagLive;
    if (Flags & ~Known)
      return fail("unknown flags in " + Which);
    R.Compressed = (Flags & FlagCompressed) != 0;
    R.Live = (Flags & FlagLive) != 0;
    R.Offset = C.get(8);
    R.Lines = C.get(8);
    R.HeadLength = uint32_t(C.get(4));
    R.HeadHash = C.get(8);
    R.LastLineOffset = C.get(8);
    R.LastLineHash = C.get(8);
    // An observed head never exceeds this limit, so a longer one could not match any file.
    if (R.HeadLength > InputHeadBytes)
      return fail("a head of " + std::to_string(R.HeadLength) + " bytes in " + Which);
    // Each line takes at least one byte, so there cannot be more lines than bytes, and the last
    // line must start before the end offset. Without lines both positions must be zero.
    if (R.Lines > 0 ? (R.LastLineOffset >= R.Offset || R.Lines > R.Offset)
                    : (R.Offset != 0 || R.LastLineOffset != 0))
      return fail("positions that contradict each other in " + Which);
    Out.push_back(std::move(R));
  }
  if (C.left() != 0)
    return fail(std::to_string(C.left()) + " bytes left over after the last record");
  return true;
}

} // namespace breakout
