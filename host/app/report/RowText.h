// RowText: the texts of a table's rows appended to a buffer, each as the host's documents write
// it elsewhere (Escaped, Grouped, Share, IsoTime, printf's "%.6g"), without a memory allocation
// once the buffer has grown: for the tables of hundreds of thousands of rows.
#ifndef BREAKOUT_APP_ROWTEXT_H
#define BREAKOUT_APP_ROWTEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace breakout {

/// \p S appended as it is.
inline void PutText(std::string &Out, std::string_view S) { Out.append(S.data(), S.size()); }
/// \p N in decimal, as std::to_string writes it.
void PutNumber(std::string &Out, uint64_t N);
void PutSigned(std::string &Out, long long N);
/// \p N as Grouped writes it: "1,234,567".
void PutGrouped(std::string &Out, uint64_t N);
/// \p Text as Escaped writes it (HTMLEscape: & < > " ' as character references).
void PutEscaped(std::string &Out, std::string_view Text);
/// The share \p Part of \p Whole as Share writes it: printf's "%.1f%%" of 100 * Part / Whole in
/// doubles ("12.5%"), "0%" for 0. Worked out in whole numbers; a share so close to halfway
/// between two texts that the doubles' rounding could decide it, or past the range where the
/// doubles are exact, goes to printf.
void PutShare(std::string &Out, uint64_t Part, uint64_t Whole);
/// printf's "%.6g" of Part / Whole in doubles (of 0.0 when \p Whole is 0): "0.03125", "1",
/// "1.5e-05". Worked out as PutShare is, for Part <= Whole; anything else goes to printf.
void PutRatio(std::string &Out, uint64_t Part, uint64_t Whole);
/// The instant \p Seconds at UTC offset \p Offset (minutes) as IsoTime writes it:
/// "2015-05-17 10:05:03 +0000".
void PutIsoTime(std::string &Out, long long Seconds, int Offset);

} // namespace breakout

#endif
