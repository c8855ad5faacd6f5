#include "serverlib/smbios.hpp"

#include <cstring>

#include "serverlib/heap.hpp"
#include "serverlib/wide_text.hpp"

namespace qxsrv {

const char* const SMBIOS::EmptyString = "";
const GUID SMBIOS::EmptyGUID = {};

SMBIOS SMBios(false);

namespace {

constexpr unsigned kTypes = 256;
constexpr size_t kHeaderSize = sizeof(SMBIOS_RECORD);

}  // namespace

SMBIOS::SMBIOS(bool load, std::string tablePath) : tablePath_(std::move(tablePath)) {
  if (load) Load();
}

void SMBIOS::SetTablePath(std::string tablePath) {
  tablePath_ = std::move(tablePath);
  table_.deallocate();
  index_.clear();
  recordCount_ = 0;
}

bool SMBIOS::Load() {
  if (recordCount_ != 0) return true;
  try {
    std::wstring path;
    if (!Utf8ToWide(tablePath_, path)) return false;
    BinaryFileData file;
    if (!file.Load(path.c_str())) return false;
    table_.assign(file.data(), file.size());
    index_.clear();
    index_.resize(kTypes);
    uint32_t count = 0;
    for (const SMBIOS_RECORD* record = recordAt(0); record != nullptr;
         record = GetNextRecord(record)) {
      ++count;
      if (index_[record->type] == 0)
        index_[record->type] = static_cast<uint32_t>(offsetOf(record) + 1);
    }
    recordCount_ = count;
  } catch (const OutOfMemory&) {
    recordCount_ = 0;
  }
  if (recordCount_ == 0) {
    table_.deallocate();
    index_.clear();
  }
  return recordCount_ != 0;
}

size_t SMBIOS::offsetOf(const SMBIOS_RECORD* record) const {
  return static_cast<size_t>(reinterpret_cast<const uint8_t*>(record) - table_.cdata());
}

const SMBIOS_RECORD* SMBIOS::recordAt(size_t offset) const {
  size_t size = table_.size();
  if (offset >= size || size - offset < kHeaderSize) return nullptr;
  const auto* record = reinterpret_cast<const SMBIOS_RECORD*>(table_.cdata() + offset);
  if (record->length < kHeaderSize || record->length > size - offset) return nullptr;
  return record;
}

size_t SMBIOS::endOfRecord(const SMBIOS_RECORD* record) const {
  const uint8_t* data = table_.cdata();
  size_t size = table_.size();
  for (size_t i = offsetOf(record) + record->length; i + 1 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0) return i + 2;
  }
  return size;
}

uint8_t SMBIOS::byteAt(const SMBIOS_RECORD* record, size_t offset) const {
  if (record == nullptr || offset >= record->length) return 0;
  return reinterpret_cast<const uint8_t*>(record)[offset];
}

const char* SMBIOS::GetString(const SMBIOS_RECORD* record, unsigned n) {
  if (record == nullptr || n == 0 || !IsValid()) return EmptyString;
  const auto* data = reinterpret_cast<const char*>(table_.cdata());
  size_t end = endOfRecord(record);
  size_t position = offsetOf(record) + record->length;
  for (unsigned number = 1; position < end && data[position] != 0; ++number) {
    size_t length = strnlen(data + position, end - position);
    if (position + length >= end) return EmptyString;  // unterminated at the table's end
    if (number == n) return data + position;
    position += length + 1;
  }
  return EmptyString;
}

const SMBIOS_RECORD* SMBIOS::GetFirstRecordOfType(unsigned type) {
  if (type >= kTypes || !IsValid()) return nullptr;
  if (!index_.empty()) return index_[type] == 0 ? nullptr : recordAt(index_[type] - 1);
  return recordAt(0);
}

const SMBIOS_RECORD* SMBIOS::GetNextRecord(const SMBIOS_RECORD* record) {
  if (record == nullptr) return nullptr;
  return recordAt(endOfRecord(record));
}

const SMBIOS_RECORD* SMBIOS::GetRecordByType(unsigned type, unsigned n) {
  for (const SMBIOS_RECORD* record = GetFirstRecordOfType(type); record != nullptr;
       record = GetNextRecord(record)) {
    if (record->type == type && n-- == 0) return record;
  }
  return nullptr;
}

unsigned SMBIOS::CountRecordsByType(unsigned type) {
  unsigned count = 0;
  for (const SMBIOS_RECORD* record = GetFirstRecordOfType(type); record != nullptr;
       record = GetNextRecord(record)) {
    if (record->type == type) ++count;
  }
  return count;
}

ustl::vector<const SMBIOS_RECORD*> SMBIOS::GetRecordListByType(unsigned type) {
  ustl::vector<const SMBIOS_RECORD*> list;
  for (const SMBIOS_RECORD* record = GetFirstRecordOfType(type); record != nullptr;
       record = GetNextRecord(record)) {
    if (record->type == type) list.push_back(record);
  }
  return list;
}

const SMBIOS_RECORD* SMBIOS::GetRecordByHandle(uint16_t handle) {
  if (!IsValid()) return nullptr;
  for (const SMBIOS_RECORD* record = recordAt(0); record != nullptr;
       record = GetNextRecord(record)) {
    if (record->handle == handle) return record;
  }
  return nullptr;
}

const SMBIOS_RECORD* SMBIOS::GetVersionRecordByFirmwareType(uint16_t firmwareType, unsigned n) {
  for (const SMBIOS_RECORD* record = GetFirstRecordOfType(216); record != nullptr;
       record = GetNextRecord(record)) {
    if (record->type != 216 || record->length < 6) continue;
    uint16_t type = static_cast<uint16_t>(byteAt(record, 4) | (byteAt(record, 5) << 8));
    if (type == firmwareType && n-- == 0) return record;
  }
  return nullptr;
}

unsigned SMBIOS::CountVersionRecordsByFirmwareType(uint16_t firmwareType) {
  unsigned count = 0;
  while (GetVersionRecordByFirmwareType(firmwareType, count) != nullptr) ++count;
  return count;
}

ustl::vector<const SMBIOS_RECORD*>
SMBIOS::GetVersionRecordListByFirmwareType(uint16_t firmwareType) {
  ustl::vector<const SMBIOS_RECORD*> list;
  for (unsigned n = 0;; ++n) {
    const SMBIOS_RECORD* record = GetVersionRecordByFirmwareType(firmwareType, n);
    if (record == nullptr) break;
    list.push_back(record);
  }
  return list;
}

const char* SMBIOS::stringField(unsigned type, size_t offset) {
  const SMBIOS_RECORD* record = GetRecordByType(type);
  return GetString(record, byteAt(record, offset));
}

uint8_t SMBIOS::byteField(unsigned type, size_t offset) {
  return byteAt(GetRecordByType(type), offset);
}

GUID SMBIOS::GetSystemUUID() {
  const SMBIOS_RECORD* record = GetRecordByType(1);
  if (record == nullptr || record->length < 8 + sizeof(GUID)) return EmptyGUID;
  GUID uuid;
  std::memcpy(&uuid, reinterpret_cast<const uint8_t*>(record) + 8, sizeof(uuid));
  return uuid;
}

uint16_t SMBIOS::GetPlatformId() {
  const SMBIOS_RECORD* record = GetRecordByType(195);
  if (record == nullptr || record->length <= 6) return 0;
  return static_cast<uint16_t>(byteAt(record, 5) | (byteAt(record, 6) << 8));
}

ustl::string SMBIOS::GetPlatformIdString() {
  uint16_t id = GetPlatformId();
  return id == 0 ? ustl::string() : ustl::string::Format("!%04X", id);
}

ustl::string SMBIOS::GetRomVersionString() {
  const char* text = versionText(GetVersionRecordByFirmwareType(kFirmwareSystemRom));
  // "v" + one character + "." + two characters + " ": the four characters after the 'v'.
  if (std::strlen(text) >= 6 && text[0] == 'v' && text[2] == '.' && text[5] == ' ') {
    ustl::string version;
    version.assign(text + 1, 4);
    return version;
  }
  const SMBIOS_RECORD* bios = GetRecordByType(0);
  if (bios != nullptr && bios->length > 21) {
    uint8_t major = byteAt(bios, 20);
    if (major >= 1 && major <= 254) return ustl::string::Format("%d.%02d", major, byteAt(bios, 21));
  }
  return {};
}

ustl::string SMBIOS::GetSPSVersionString() {
  const SMBIOS_RECORD* record = GetVersionRecordByFirmwareType(kFirmwareSps);
  if (record == nullptr || record->length < 17) return {};
  auto word = [&](size_t offset) {
    return (byteAt(record, offset) << 8) | byteAt(record, offset + 1);
  };
  return ustl::string::Format("%04x.%04x.%04x.%04x", word(9), word(11), word(13), word(15));
}

ustl::string SMBIOS::GetPowerPICVersionString() {
  if (const SMBIOS_RECORD* record = GetVersionRecordByFirmwareType(kFirmwarePowerController)) {
    return ustl::string(versionText(record));
  }
  const SMBIOS_RECORD* other = GetOtherRomInfoRecord();
  if (other != nullptr && other->length > 9)
    return ustl::string(GetString(other, byteAt(other, 9)));
  return {};
}

ustl::string SMBIOS::GetBBDate() {
  if (const SMBIOS_RECORD* record = GetVersionRecordByFirmwareType(kFirmwareBootBlock)) {
    return ustl::string(versionText(record));
  }
  const SMBIOS_RECORD* other = GetOtherRomInfoRecord();
  if (other != nullptr) return ustl::string(GetString(other, byteAt(other, 6)));
  return {};
}

ustl::string SMBIOS::GetCPLDName(int index) {
  if (index < 0) return {};
  if (const SMBIOS_RECORD* record =
          GetVersionRecordByFirmwareType(kFirmwareCpld, static_cast<unsigned>(index))) {
    return ustl::string(GetString(record, byteAt(record, 6)));
  }
  const SMBIOS_RECORD* other = GetOtherRomInfoRecord();
  if (index <= 5 && other != nullptr && other->length > 27) {
    return ustl::string(GetString(other, byteAt(other, 22 + static_cast<size_t>(index))));
  }
  return {};
}

uint16_t SMBIOS::GetCPLDVersion(int index) {
  if (index < 0) return 0;
  if (const SMBIOS_RECORD* record =
          GetVersionRecordByFirmwareType(kFirmwareCpld, static_cast<unsigned>(index))) {
    return static_cast<uint16_t>((byteAt(record, 10) << 8) | byteAt(record, 11));
  }
  const SMBIOS_RECORD* other = GetOtherRomInfoRecord();
  if (index <= 5 && other != nullptr && other->length > 27) {
    size_t offset = 10 + 2 * static_cast<size_t>(index);
    return static_cast<uint16_t>(byteAt(other, offset) | (byteAt(other, offset + 1) << 8));
  }
  return 0;
}

uint8_t SMBIOS::GetTPMType() {
  const SMBIOS_RECORD* record = GetRecordByType(224);
  if (record == nullptr || record->length <= 6) return 0;
  return byteAt(record, 6) & 0x0F;
}

const uint8_t* SMBIOS::GetReservedMemoryArea(uint32_t signature) {
  uint8_t forward[4] = {static_cast<uint8_t>(signature), static_cast<uint8_t>(signature >> 8),
                        static_cast<uint8_t>(signature >> 16),
                        static_cast<uint8_t>(signature >> 24)};
  uint8_t reversed[4] = {forward[3], forward[2], forward[1], forward[0]};
  ustl::vector<const uint8_t*> areas = GetReservedMemoryAreaList();
  for (const uint8_t* area : areas) {
    if (std::memcmp(area, forward, 4) == 0 || std::memcmp(area, reversed, 4) == 0) return area;
  }
  return nullptr;
}

ustl::vector<const uint8_t*> SMBIOS::GetReservedMemoryAreaList() {
  ustl::vector<const uint8_t*> list;
  for (const SMBIOS_RECORD* record = GetFirstRecordOfType(229); record != nullptr;
       record = GetNextRecord(record)) {
    if (record->type != 229 || record->length < 4) continue;
    size_t entries = (record->length - 4u) / 16u;
    for (size_t i = 0; i < entries; ++i)
      list.push_back(reinterpret_cast<const uint8_t*>(record) + 4 + 16 * i);
  }
  return list;
}

}  // namespace qxsrv
