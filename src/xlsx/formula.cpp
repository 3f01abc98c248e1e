#include "xlsx/formula.h"

#include <charconv>

// The formula text is read in one pass. Text that does not change is never
// copied piece by piece: `flushed` marks how far the input has reached `out`,
// and only a moved reference makes the text before it be appended.
//
// Tokens that are never touched: string literals ("..." with doubled quotes),
// quoted names ('...' with doubled apostrophes), bracket groups (structured
// references and external-book indexes), array constants, error literals,
// numbers, names before "(" or "[" and sheet prefixes before "!".
// A reference is a chain of parts joined by ":", all cells (A1, A1:B5,
// A1:B2:C3) or, from two parts on, all columns (A:C) or all rows (3:5).

namespace xlsx {
namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Characters of names, references and sheet names; UTF-8 bytes count as name characters.
bool is_name_char(unsigned char c) {
    return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '\\' || c == '?' || c == '$' ||
           c >= 0x80;
}

bool is_name_start(unsigned char c) {
    return is_letter(c) || c == '_' || c == '\\' || c == '$' || c >= 0x80;
}

size_t scan_name(std::string_view f, size_t i) {
    while (i < f.size() && is_name_char(static_cast<unsigned char>(f[i]))) ++i;
    return i;
}

// A literal closed by `quote`, where a doubled quote stands for itself; an open
// literal runs to the end.
size_t skip_quoted(std::string_view f, size_t i, char quote) {
    for (size_t j = i + 1; j < f.size(); ++j) {
        if (f[j] != quote) continue;
        if (j + 1 < f.size() && f[j + 1] == quote) {
            ++j;
            continue;
        }
        return j + 1;
    }
    return f.size();
}

// A bracket group up to its matching "]", nested groups included; inside, an
// apostrophe escapes the character after it (Table1[It''s], Table1['[x']]).
size_t skip_brackets(std::string_view f, size_t i) {
    int depth = 0;
    for (size_t j = i; j < f.size(); ++j) {
        const char c = f[j];
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0) return j + 1;
        } else if (c == '\'') {
            ++j;
        }
    }
    return f.size();
}

// An array constant up to its "}"; a "}" inside one of its strings does not end it.
size_t skip_braces(std::string_view f, size_t i) {
    size_t j = i + 1;
    while (j < f.size()) {
        if (f[j] == '"') {
            j = skip_quoted(f, j, '"');
        } else if (f[j] == '}') {
            return j + 1;
        } else {
            ++j;
        }
    }
    return f.size();
}

// #REF!, #N/A, #DIV/0!, #NAME?, #GETTING_DATA, ...; a "#" alone (the spill
// operator after a reference) is a token of its own.
size_t skip_error_literal(std::string_view f, size_t i) {
    size_t j = i + 1;
    while (j < f.size()) {
        const auto c = static_cast<unsigned char>(f[j]);
        if (!is_letter(c) && !is_digit(c) && c != '_' && c != '/') break;
        ++j;
    }
    if (j < f.size() && (f[j] == '!' || f[j] == '?')) ++j;
    return j;
}

// A number such as 42, 1.5, .5, 1E+5, 1.5E-3 or 2E10. Name characters glued to
// it are malformed text and stay with it.
size_t skip_number(std::string_view f, size_t i) {
    const size_t n = f.size();
    size_t j = i;
    while (j < n && is_digit(static_cast<unsigned char>(f[j]))) ++j;
    if (j < n && f[j] == '.') {
        ++j;
        while (j < n && is_digit(static_cast<unsigned char>(f[j]))) ++j;
    }
    if (j < n && (f[j] == 'E' || f[j] == 'e')) {
        size_t k = j + 1;
        if (k < n && (f[k] == '+' || f[k] == '-')) ++k;
        if (k < n && is_digit(static_cast<unsigned char>(f[k]))) {
            j = k;
            while (j < n && is_digit(static_cast<unsigned char>(f[j]))) ++j;
        }
    }
    return scan_name(f, j);
}

enum class PartKind { Cell, Column, Row };

// One end of a reference: A1, $A1, A$1, $A$1 (cell), A, $A (column), 1, $1 (row).
struct Part {
    PartKind kind;
    bool col_abs;
    bool row_abs;
    std::string_view letters;
    std::string_view digits;
    int64_t col;
    int64_t row;
};

bool parse_part(std::string_view w, Part& p) {
    const size_t n = w.size();
    size_t k = 0;
    bool first_abs = false;
    if (k < n && w[k] == '$') {
        first_abs = true;
        ++k;
    }
    const size_t letters_start = k;
    int64_t col = 0;
    while (k < n && is_letter(static_cast<unsigned char>(w[k]))) {
        if (k - letters_start == 3) return false;  // beyond XFD
        col = col * 26 + ((w[k] | 0x20) - 'a' + 1);
        ++k;
    }
    const std::string_view letters = w.substr(letters_start, k - letters_start);
    bool second_abs = false;
    if (!letters.empty() && k < n && w[k] == '$') {
        second_abs = true;
        ++k;
    }
    const size_t digits_start = k;
    int64_t row = 0;
    while (k < n && is_digit(static_cast<unsigned char>(w[k]))) {
        row = row * 10 + (w[k] - '0');
        if (row > kMaxRow) return false;
        ++k;
    }
    const std::string_view digits = w.substr(digits_start, k - digits_start);
    if (k != n) return false;

    if (letters.empty()) {
        if (digits.empty() || row < 1) return false;
        p = {PartKind::Row, false, first_abs, letters, digits, 0, row};
        return true;
    }
    if (col > kMaxColumn) return false;
    if (digits.empty()) {
        if (second_abs) return false;  // "A$"
        p = {PartKind::Column, first_abs, false, letters, digits, col, 0};
        return true;
    }
    if (row < 1) return false;  // A0
    p = {PartKind::Cell, first_abs, second_abs, letters, digits, col, row};
    return true;
}

bool has_column(const Part& p) { return p.kind != PartKind::Row; }
bool has_row(const Part& p) { return p.kind != PartKind::Column; }

// Whether `value` + `delta` stays within 1..`max`, without overflowing.
bool stays_in(int64_t value, int64_t delta, int64_t max) {
    return delta <= max - value && delta >= 1 - value;
}

class Mover {
public:
    Mover(std::string_view f, int64_t row_delta, int64_t col_delta, std::string& out)
        : f_(f), row_delta_(row_delta), col_delta_(col_delta), out_(out) {}

    void run() {
        const size_t n = f_.size();
        size_t i = 0;
        while (i < n) {
            const auto c = static_cast<unsigned char>(f_[i]);
            if (c == '"' || c == '\'') {
                i = skip_quoted(f_, i, static_cast<char>(c));
            } else if (c == '[') {
                i = skip_brackets(f_, i);
            } else if (c == '{') {
                i = skip_braces(f_, i);
            } else if (c == '#') {
                i = skip_error_literal(f_, i);
            } else if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(static_cast<unsigned char>(f_[i + 1])))) {
                i = digit_token(i);
            } else if (is_name_start(c)) {
                i = name_token(i);
            } else {
                ++i;  // operators, separators, parentheses, white space and stray characters
            }
        }
        out_.append(f_.data() + flushed_, n - flushed_);
    }

private:
    // A token starting with a digit: a row range (3:5) or a number.
    size_t digit_token(size_t i) {
        const size_t end = scan_name(f_, i);
        Part first;
        if (end < f_.size() && f_[end] == ':' && parse_part(f_.substr(i, end - i), first)) {
            const size_t chain_end = reference(i, end, first);
            if (chain_end != 0) return chain_end;
        }
        return skip_number(f_, i);
    }

    // A token starting with a name character: a function or table name, a sheet
    // prefix, a reference or another name.
    size_t name_token(size_t i) {
        const size_t n = f_.size();
        const size_t end = scan_name(f_, i);
        if (end < n) {
            const char next = f_[end];
            if (next == '(' || next == '[') return end;
            if (next == '!') return end + 1;
            if (next == ':') {
                const size_t second = scan_name(f_, end + 1);
                if (second > end + 1 && second < n && f_[second] == '!') return second + 1;  // Sheet1:Sheet3!
            }
        }
        Part first;
        if (!parse_part(f_.substr(i, end - i), first)) return end;
        const size_t chain_end = reference(i, end, first);
        return chain_end != 0 ? chain_end : end;
    }

    // The reference chain that starts at `start` with `first` (ending at
    // `first_end`). Writes it moved, or #REF! in its place when any part leaves
    // the sheet, and returns where it ends; returns 0 when the text there is no
    // reference (a single column or row part).
    size_t reference(size_t start, size_t first_end, const Part& first) {
        const size_t n = f_.size();
        size_t end = first_end;
        int parts = 1;
        bool fits = part_fits(first);
        bool moves = part_moves(first);
        while (end < n && f_[end] == ':') {
            const size_t next_end = scan_name(f_, end + 1);
            if (next_end < n && (f_[next_end] == '(' || f_[next_end] == '[' || f_[next_end] == '!')) break;
            Part next;
            if (!parse_part(f_.substr(end + 1, next_end - end - 1), next) || next.kind != first.kind) break;
            fits = fits && part_fits(next);
            moves = moves || part_moves(next);
            ++parts;
            end = next_end;
        }
        if (first.kind != PartKind::Cell && parts < 2) return 0;
        if (!moves) return end;

        out_.append(f_.data() + flushed_, start - flushed_);
        flushed_ = end;
        if (!fits) {
            out_ += "#REF!";
            return end;
        }
        size_t pos = start;
        while (true) {
            const size_t part_end = scan_name(f_, pos);
            Part part;
            parse_part(f_.substr(pos, part_end - pos), part);
            write_part(part);
            if (part_end == end) break;
            out_ += ':';
            pos = part_end + 1;
        }
        return end;
    }

    bool column_moves(const Part& p) const { return has_column(p) && !p.col_abs && col_delta_ != 0; }
    bool row_moves(const Part& p) const { return has_row(p) && !p.row_abs && row_delta_ != 0; }
    bool part_moves(const Part& p) const { return column_moves(p) || row_moves(p); }

    bool part_fits(const Part& p) const {
        return (!column_moves(p) || stays_in(p.col, col_delta_, kMaxColumn)) &&
               (!row_moves(p) || stays_in(p.row, row_delta_, kMaxRow));
    }

    // Writes a part that fits; what does not move keeps its original text.
    void write_part(const Part& p) {
        if (has_column(p)) {
            if (p.col_abs) out_ += '$';
            if (column_moves(p)) {
                char letters[3];
                int len = 0;
                for (int64_t col = p.col + col_delta_; col > 0; col = (col - 1) / 26) {
                    letters[len++] = static_cast<char>('A' + (col - 1) % 26);
                }
                while (len > 0) out_ += letters[--len];
            } else {
                out_ += p.letters;
            }
        }
        if (has_row(p)) {
            if (p.row_abs) out_ += '$';
            if (row_moves(p)) {
                char digits[20];
                const auto result = std::to_chars(digits, digits + sizeof digits, p.row + row_delta_);
                out_.append(digits, result.ptr);
            } else {
                out_ += p.digits;
            }
        }
    }

    std::string_view f_;
    int64_t row_delta_;
    int64_t col_delta_;
    std::string& out_;
    size_t flushed_ = 0;
};

}  // namespace

void translate_formula(std::string_view formula, int64_t row_delta, int64_t col_delta,
                       std::string& out) {
    Mover(formula, row_delta, col_delta, out).run();
}

}  // namespace xlsx
