/*
 * Opens a workbook. It finds the workbook part through the package relationships, reads the sheet
 * list and date system from that part, and follows the workbook part's relationships to the shared
 * text table, the styles and each sheet part. load builds the WorkbookData and reuses the tables
 * of another opening of the same file when their parts match. Workbook::open then points every
 * sheet back at the new Workbook. Sheet and Workbook accessors read from this data, which remains
 * after close shuts the package.
 */
#include "xlsx/workbook.h"

#include <map>

#include "xlsx/held_limit.h"
#include "xlsx/relationships.h"
#include "xlsx/workbook_data.h"
#include "xlsx/xml.h"

namespace xlsx {

namespace detail {
namespace {

// Used only when the package relationships name no officeDocument part that exists.
constexpr std::string_view kDefaultWorkbookPart = "xl/workbook.xml";

struct SheetEntry {
    std::string name;
    std::string state;
    std::string relationship_id;
};

// The sheet list and the date system of the workbook part.
struct WorkbookHandler {
    explicit WorkbookHandler(const std::string& part) : held(part, kMaxHeldBytes) {}

    std::vector<SheetEntry> sheets;
    HeldLimit held;
    bool date1904 = false;
    int depth = 0;
    bool in_sheets = false;

    void on_start(std::string_view local, Ns ns, const Attributes& attributes) {
        ++depth;
        if (ns != Ns::Main && ns != Ns::None) return;
        if (depth == 2 && local == "workbookPr") {
            const auto flag = attributes.find("date1904");
            // Only "1" or "true" select the 1904 system; any other value, or no attribute, leaves
            // it off. With several workbookPr elements, the last one counts.
            date1904 = flag && (*flag == "1" || *flag == "true");
        } else if (depth == 2 && local == "sheets") {
            in_sheets = true;
        } else if (depth == 3 && in_sheets && local == "sheet") {
            const auto name = attributes.find("name");
            const auto state = attributes.find("state");
            const auto id = attributes.find("id", Ns::Relationships);
            // A sheet without a name gets "", one without a state gets "visible", and one without
            // a relationship id gets "", which load then skips unless a relationship has that id.
            sheets.push_back({std::string(name.value_or("")), std::string(state.value_or("visible")),
                              std::string(id.value_or(""))});
            const SheetEntry& sheet = sheets.back();
            held.add(sheet.name.size() + sheet.state.size() + sheet.relationship_id.size() + kEntryOverhead);
        }
    }
    void on_end() {
        if (depth == 2) in_sheets = false;
        --depth;
    }
    void on_text(std::string_view) {}
};

const Relationship* first_of_type(const std::vector<Relationship>& relationships, std::string_view type,
                                  const Package& package) {
    for (const auto& relationship : relationships)
        if (relationship.type == type && package.find(relationship.target)) return &relationship;
    return nullptr;
}

std::string workbook_part(Package& package, const std::filesystem::path& path) {
    // "" names the package itself, so these are the package-level relationships.
    const auto root = read_relationships(package, "");
    if (const Relationship* office = first_of_type(root, "officeDocument", package)) return office->target;
    if (package.find(kDefaultWorkbookPart)) return std::string(kDefaultWorkbookPart);
    throw Error("no workbook part in " + path.string());
}

// The table of `entry`: the one of `other` (an opening of the same file) when
// it was read from the same part, else read.
template <class Table, class Read>
void hold(PartTable<Table>& table, const PartTable<Table>* other, const PartEntry& entry, Read read) {
    if (other && other->part && same_content(*other->part, entry)) table.table = other->table;
    else table.table = std::make_shared<const Table>(read(entry));
    table.part = entry;
}

std::shared_ptr<WorkbookData> load(const std::filesystem::path& path, Mode mode, const WorkbookData* same_file) {
    auto data = std::make_shared<WorkbookData>();
    data->mode = mode;
    data->package = std::make_unique<Package>(path);
    Package& package = *data->package;

    const std::string part = workbook_part(package, path);
    // Dereferencing is valid: workbook_part returns only a part that find located.
    PartStream stream(package, *package.find(part));
    WorkbookHandler handler(stream.part_name());
    parse_part(stream, handler);
    data->date1904 = handler.date1904;

    const auto relationships = read_relationships(package, part);
    // Ordered, so that no choice of ids makes a look-up slow; the first of an id counts.
    std::map<std::string_view, const Relationship*> by_id;
    // The keys view ids inside relationships, which is neither changed nor reallocated while by_id
    // is in use. emplace keeps the first of a duplicate id.
    for (const auto& relationship : relationships) by_id.emplace(relationship.id, &relationship);

    // Both tables are optional; without a relationship to an existing part, the table is not read.
    if (const Relationship* shared = first_of_type(relationships, "sharedStrings", package))
        hold(data->shared_strings, same_file ? &same_file->shared_strings : nullptr, *package.find(shared->target),
             [&](const PartEntry& entry) { return read_shared_strings(package, entry); });
    if (const Relationship* styles = first_of_type(relationships, "styles", package))
        hold(data->styles, same_file ? &same_file->styles : nullptr, *package.find(styles->target),
             [&](const PartEntry& entry) { return read_styles(package, entry); });

    for (auto& entry : handler.sheets) {
        const auto it = by_id.find(entry.relationship_id);
        // A sheet whose relationship id is not listed is dropped, as are relationship types other
        // than worksheet and chartsheet. Sheets otherwise keep the workbook part's order.
        if (it == by_id.end()) continue;
        const Relationship& relationship = *it->second;
        SheetKind kind;
        if (relationship.type == "worksheet") kind = SheetKind::Worksheet;
        else if (relationship.type == "chartsheet") kind = SheetKind::Chartsheet;
        else continue;  // macro sheets, dialog sheets: not sheets of this reader
        SheetData sheet;
        sheet.title = std::move(entry.name);
        sheet.state = std::move(entry.state);
        sheet.kind = kind;
        sheet.part_name = relationship.target;
        // A sheet whose part is missing stays listed; reading its rows fails.
        if (const auto part_entry = package.find(relationship.target)) sheet.entry = *part_entry;
        else sheet.part_missing = true;
        // owner cannot be set yet; it is filled in by Workbook::open once the Workbook exists.
        sheet.workbook = data.get();
        data->sheets.push_back(std::move(sheet));
    }
    // The lists are built only after every push_back, because growing data->sheets would
    // invalidate pointers taken earlier. sheet_names covers both kinds, in workbook order.
    for (const auto& sheet : data->sheets) {
        (sheet.kind == SheetKind::Worksheet ? data->worksheets : data->chartsheets).emplace_back(&sheet);
        data->sheet_names.push_back(sheet.title);
    }
    return data;
}

}  // namespace
}  // namespace detail

const std::string& Sheet::title() const { return data_->title; }
const std::string& Sheet::state() const { return data_->state; }
SheetKind Sheet::kind() const { return data_->kind; }
const std::string& Sheet::part_name() const { return data_->part_name; }
const Workbook& Sheet::workbook() const { return *data_->owner; }

std::unique_ptr<Workbook> Workbook::open(const std::filesystem::path& path, Mode mode, const Workbook* same_file) {
    std::unique_ptr<Workbook> workbook(
        new Workbook(detail::load(path, mode, same_file ? same_file->data_.get() : nullptr)));
    // Each sheet's back pointer needs the Workbook's address, which exists only at this point.
    for (auto& sheet : workbook->data_->sheets) sheet.owner = workbook.get();
    return workbook;
}

Workbook::Workbook(std::shared_ptr<detail::WorkbookData> data) : data_(std::move(data)) {}

Workbook::~Workbook() { close(); }

void Workbook::close() {
    // Only the package is closed; sheet lists, titles and tables stay readable.
    if (data_->package) data_->package->close();
}

bool Workbook::is_open() const { return data_->package && data_->package->is_open(); }

Mode Workbook::mode() const { return data_->mode; }

bool Workbook::date1904() const { return data_->date1904; }

const std::vector<Sheet>& Workbook::worksheets() const { return data_->worksheets; }

const std::vector<std::string>& Workbook::sheet_names() const { return data_->sheet_names; }

const Sheet& Workbook::find_by_title(std::string_view title) const {
    // Worksheets are searched before chartsheets, and the first exact title match wins; "" matches
    // a sheet that had no name.
    for (const auto* list : {&data_->worksheets, &data_->chartsheets})
        for (const auto& sheet : *list)
            if (sheet.title() == title) return sheet;
    throw Error("no sheet titled \"" + std::string(title) + "\"");
}

}  // namespace xlsx
