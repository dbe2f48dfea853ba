/*
 * Defines the one object behind each shared error value, together with the fixed text it carries.
 * An Error built from one copies the text and keeps the object's address, so Error::Is still
 * matches after Wrap has changed the text. Every initialiser is a string literal, so the objects
 * are ready before any dynamic initialisation runs.
 */
#include "domain/errors.hpp"

namespace domain {

// A const at namespace scope would be internal to this file; the extern declarations in the
// included header give these objects external linkage.
const ErrorKind ErrAiNotActive{"oops, ai tidak aktif"};
const ErrorKind ErrAiServiceError{"oops terjadi kesalahan [AI:]"};
const ErrorKind ErrAnswerAlreadyCorrect{"jawaban peserta telah dicheck"};
const ErrorKind ErrAnswerInvalid{"jawaban tidak valid, you're detected as fraud"};
const ErrorKind ErrBanksoalLocked{"banksoal dalam keadaan terkunci, tidak bisa melihat soal"};
const ErrorKind ErrBanksoalNotFound{"banksoal tidak ditemukan"};
const ErrorKind ErrDataNotFound{"Data yang diminta tidak ditemukan"};
const ErrorKind ErrDeviceInUse{"Device in use by another participant, call your administrator"};
const ErrorKind ErrDeviceNotRegistered{"Device not registered, call your administrator"};
const ErrorKind ErrDeviceNotVerified{"Device not verified, call your administrator to verify"};
// The adjacent literals join into one text, so the space that ends the first keeps "benar" and
// "di" apart.
const ErrorKind ErrInvalidTemplate{
    "Format excel tidak sesuai dengan yang diminta, pastikan jumlah kolom sesuai dan memiliki format yang benar "
    "di tiap tiap column"};
// Differs from ErrInvalidTemplate by one word of text but is a separate object, so Is tells the
// docx failure from the excel one.
const ErrorKind ErrInvalidTemplateDocx{
    "Format docx tidak sesuai dengan yang diminta, pastikan jumlah kolom sesuai dan memiliki format yang benar "
    "di tiap tiap column"};
const ErrorKind ErrLoginNotAllowAgent{"Perangkat tidak diperbolehkan untuk mengakses ujian"};
const ErrorKind ErrLogoutCodeInvalid{"kode logout tidak valid, silakan hubungi administrator"};
const ErrorKind ErrPermission{"Anda tidak diperbolehkan untuk melakukan aksi ini"};
const ErrorKind ErrPesertaAuthPFailed{"Gagal authentikasi, pastikan no-ujian dan password yang dimasukkan sesuai"};
const ErrorKind ErrPhotoBusy{"server sedang memproses banyak foto, silakan coba lagi sebentar lagi"};
const ErrorKind ErrPhotoLimit{"jumlah foto untuk jawaban ini sudah mencapai batas"};
const ErrorKind ErrRaceConditionError{
    "Terjadi kondisi race, permintaan Anda sebelumnya belum selesai, harap tunggu sebentar dan coba lagi"};
const ErrorKind ErrSesiInvalid{"Anda belum diperbolehkan untuk memasuki ujian pada sesi ini"};
const ErrorKind ErrSoalNotFound{"soal tidak ditemukan untuk banksoal yang diminta, silakan hubungi administrator"};
const ErrorKind ErrTokenInvalid{"token yang dimasukkan tidak valid"};
const ErrorKind ErrUjianInvalid{"ujian tidak valid, atau ujian telah selesai dilaksanakan"};
const ErrorKind ErrUjianNotFound{"ujian tidak ditemukan, silakan kembali ke halaman sebelumnya"};
const ErrorKind ErrUserNotFound{"user tidak ditemukan"};
const ErrorKind ErrValidation{"beberapa data yang dikirim tidak valid, pastikan semua field terisi"};

}  // namespace domain
