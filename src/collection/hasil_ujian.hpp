#pragma once
// Key functions over results for the generic collection: the participants of
// a list or export, the banks of an export (one sheet per bank), the
// schedules of a participant's own results.
#include <string>

#include "domain/hasil_ujian.hpp"

namespace collection::hasil_ujian {

inline std::string GetPesertaId(const domain::HasilUjian& h) { return h.peserta_id; }
inline std::string GetBanksoalId(const domain::HasilUjian& h) { return h.banksoal_id; }
inline std::string GetJadwalId(const domain::HasilUjian& h) { return h.jadwal_id; }

}  // namespace collection::hasil_ujian
