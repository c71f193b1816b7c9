#include "tables/table_list.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "tables/table_plan.h"

namespace pocket {

namespace {

// Only the first characters of a name order it: TABLE0001 and TABLE0002 are
// one name to the handhelds' list.
constexpr std::size_t compared_length = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string compared_part(const char* name) {
    std::string part;
    for (std::size_t i = 0; i < compared_length && name[i] != '\0'; ++i) part += name[i];
    for (char& c : part) {
        if (c == '-') c = '.';
    }
    return part;
}

// The number read from the longest prefix that forms one: digits, an
// optional '.', digits, an optional exponent. A value too large for a double
// is infinite, one too small is 0, as the C library reads them.
double leading_number(const std::string& text) {
    std::size_t end = 0;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && is_digit(text[end])) ++end;
    }
    bool negative_exponent = false;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            negative_exponent = text[exponent] == '-';
            ++exponent;
        }
        if (exponent < text.size() && is_digit(text[exponent])) {
            while (exponent < text.size() && is_digit(text[exponent])) ++exponent;
            end = exponent;
        }
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + end, value);
    if (result.ec == std::errc::result_out_of_range) return negative_exponent ? 0.0 : HUGE_VAL;
    return value;
}

bool listed(const Table& record) {
    const std::string name = record.text(Table::Nom_Table);
    return !name.empty() && !(name.size() >= 6 && equal_fold_case(name.substr(0, 6), "DIRECT"));
}

SortEntry entry_of(const Table& record, std::int32_t position) {
    SortEntry entry{position, record.number(Table::Num_Lieu), {}};
    std::memcpy(entry.name, record.bytes.data() + Table::Nom_Table.offset, Table::Nom_Table.size);
    return entry;
}

static_assert(sizeof(SortEntry::name) > Table::Nom_Table.size);

// The heap counts its positions from 1. Records that compare equal leave it
// in the order these exact steps give them, which the handhelds have always
// shown: a different heap would reorder equal names.
void sift_up(SortEntry* heap, std::int32_t h) {
    while (h > 1 && compare_entries(heap[h / 2], heap[h]) == 1) {
        std::swap(heap[h / 2], heap[h]);
        h /= 2;
    }
}

void sift_down(SortEntry* heap, std::int32_t n) {
    std::int32_t p = 1;
    std::int32_t c = n >= 3 && compare_entries(heap[3], heap[2]) == -1 ? 3 : 2;
    while (2 <= n && compare_entries(heap[p], heap[c]) == 1) {
        std::swap(heap[p], heap[c]);
        p = c;
        if (2 * p > n) break;
        c = 2 * p + 1 <= n && compare_entries(heap[2 * p + 1], heap[2 * p]) == -1 ? 2 * p + 1 : 2 * p;
    }
}

// The heap's records in order, taken from the plan read whole.
std::vector<std::uint8_t> sorted_records(const std::vector<std::uint8_t>& plan, SortEntry* heap, std::int32_t n) {
    std::vector<std::uint8_t> sorted;
    sorted.reserve(static_cast<std::size_t>(n) * Table::size);
    while (n > 0) {
        const auto start = plan.begin() + static_cast<std::ptrdiff_t>(heap[1].position) * static_cast<std::ptrdiff_t>(Table::size);
        sorted.insert(sorted.end(), start, start + static_cast<std::ptrdiff_t>(Table::size));
        heap[1] = heap[n];
        --n;
        sift_down(heap, n);
    }
    return sorted;
}

}  // namespace

int Comp_Table(const char* a, const char* b) {
    TRACE(VEN, "@@@Comp_Table(%s,%s)", a, b);
    const std::string A = compared_part(a);
    const std::string B = compared_part(b);
    if (!A.empty() && !B.empty() && is_digit(A[0]) && is_digit(B[0])) {
        const double x = leading_number(A);
        const double y = leading_number(B);
        if (x > y) return 1;
        if (equal_fold_case(A, B)) return 0;
        return x < y ? -1 : 0;
    }
    const int order = A.compare(B);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int compare_entries(const SortEntry& a, const SortEntry& b) {
    if (a.Num_Lieu < b.Num_Lieu) return -1;
    if (a.Num_Lieu > b.Num_Lieu) return 1;
    return Comp_Table(a.name, b.name);
}

int _Tri_Table(const std::string& source, const std::string& output) {
    TRACE(GCH, "@@@_Tri_Table(%s,%s)", source.c_str(), output.c_str());
    // The plan is read once and the list written once, whole: on the file
    // server every read and write is a round trip.
    const FileContent plan = read_whole_file(source);
    if (plan.read != FileContent::Read::whole) {
        TRACE(GCH, "  %s not read whole: no list", source.c_str());
        return 0;
    }
    const std::int32_t count = table_count(plan.bytes);
    std::unique_ptr<SortEntry[]> heap(count > 0 ? new (std::nothrow) SortEntry[count + 1] : nullptr);
    if (!heap) return 0;
    std::int32_t n = 0;
    for (std::int32_t position = 0; position < count; ++position) {
        const Table record = table_at(plan.bytes, position);
        if (!listed(record)) continue;
        heap[++n] = entry_of(record, position);
        sift_up(heap.get(), n);
    }
    TRACE(GCH, "  records=%ld listed=%ld", static_cast<long>(count), static_cast<long>(n));
    if (n == 0) return 0;
    const std::vector<std::uint8_t> sorted = sorted_records(plan.bytes, heap.get(), n);
    std::FILE* out = platform().open_file(output, "wb");
    const bool written = out != nullptr && platform().write_file(out, sorted.data(), sorted.size());
    // A list cut short would hide tables from the handhelds: none is better.
    if (out == nullptr || !platform().close_file(out) || !written) {
        TRACE(GCH, "  %s not written whole", output.c_str());
        FIL_Des(output);
        return 0;
    }
    return 1;
}

int _Liste_Table() {
    TRACE(GCH, "@@@_Liste_Table()");
    const std::string work = exchange_path("Tmp");
    const std::string copy = work + "\\PLAN.INF";
    const std::string sorted = work + "\\PLAN.TMP";
    const std::string list = exchange_path("PLAN7.SORT");
    ensure_folder(exchange_folder());
    ensure_folder(work);
    FIL_Des(copy);
    FIL_Des(sorted);
    const std::string published = exchange_path("PLAN7.INF");
    if (FIL_Existe(published) == 0) return 1;
    // A work copy, made anew with each list: left to the cache.
    const bool copied = copy_into_place(published, copy, Push::left_to_cache) == 0;
    FIL_Des(list);
    if (!copied) {
        // An empty plan lists nothing; a copy cut short would list part of it.
        TRACE(GCH, "  %s not copied whole: no list", published.c_str());
        FIL_Des(copy);
        return 1;
    }
    // The finished list takes its place in one step: nothing ever finds it
    // half-written.
    if (_Tri_Table(copy, sorted) == 1 && !platform().replace_file(sorted, list)) {
        TRACE(GCH, "  %s not put in place", list.c_str());
        FIL_Des(sorted);
    }
    return 1;
}

}  // namespace pocket
