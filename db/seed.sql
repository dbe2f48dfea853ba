-- Reference rows of a new install: menu codes, the grants of the full-access
-- role, and the setting codes with empty values. No accounts and no secrets.
-- Safe to run again: existing rows are left as they are.

-- ---------------------------------------------------------------------------
-- Menu codes: four digits name a feature family, the letter an action in it.
-- "order" follows the code; the admin application lists menus by it.

INSERT INTO menus (code, title, "order") VALUES
    ('0001A', 'Peserta - Lihat', 1),
    ('0001B', 'Peserta - Tambah', 2),
    ('0001C', 'Peserta - Upload', 3),
    ('0001D', 'Peserta - Ubah', 4),
    ('0001E', 'Peserta - Hapus', 5),
    ('0001F', 'Peserta - Upload foto', 6),
    ('0001G', 'Peserta - Aktifkan', 7),
    ('0001H', 'Peserta - Blokir', 8),
    ('0001I', 'Peserta - Buat ulang password', 9),
    ('0002A', 'Menu - Lihat', 10),
    ('0003A', 'Menu - Lihat hak akses', 11),
    ('0003B', 'Menu - Simpan hak akses', 12),
    ('0004A', 'Group - Lihat', 13),
    ('0004B', 'Group - Tambah', 14),
    ('0004C', 'Group - Hapus', 15),
    ('0004D', 'Group - Ubah', 16),
    ('0005A', 'Matpel - Lihat', 17),
    ('0005B', 'Matpel - Tambah', 18),
    ('0005C', 'Matpel - Ubah', 19),
    ('0005D', 'Matpel - Hapus', 20),
    ('0005E', 'Matpel - Upload', 21),
    ('0006B', 'Jurusan - Tambah', 22),
    ('0006C', 'Jurusan - Hapus', 23),
    ('0006D', 'Jurusan - Ubah', 24),
    ('0007A', 'Pengguna - Lihat', 25),
    ('0007B', 'Pengguna - Tambah dan upload', 26),
    ('0007C', 'Pengguna - Hapus', 27),
    ('0007D', 'Pengguna - Ubah', 28),
    ('0008A', 'Agama', 29),
    ('0009A', 'Kompetensi - Lihat', 30),
    ('0009B', 'Kompetensi - Tambah dan upload', 31),
    ('0009C', 'Kompetensi - Hapus', 32),
    ('0009D', 'Kompetensi - Tambah item', 33),
    ('0009E', 'Kompetensi - Ubah dan urutkan item', 34),
    ('0009F', 'Kompetensi - Hapus item', 35),
    ('0009G', 'Kompetensi - Ubah', 36),
    ('0010A', 'Banksoal - Lihat', 37),
    ('0010B', 'Banksoal - Tambah dan tempel soal', 38),
    ('0010C', 'Banksoal - Ubah dan pindah pemilik', 39),
    ('0010D', 'Banksoal - Hapus', 40),
    ('0010E', 'Banksoal - Lihat soal', 41),
    ('0010F', 'Banksoal - Duplikat', 42),
    ('0010G', 'Banksoal - Kunci dan buka kunci', 43),
    ('0010H', 'Banksoal - Tambah soal', 44),
    ('0010I', 'Banksoal - Ubah soal', 45),
    ('0010J', 'Banksoal - Hapus soal', 46),
    ('0010K', 'Banksoal - Import soal', 47),
    ('0010L', 'Banksoal - Tambah materi pendukung', 48),
    ('0010M', 'Banksoal - Hapus materi pendukung', 49),
    ('0010N', 'Banksoal - Backup', 50),
    ('0010O', 'Banksoal - Restore', 51),
    ('0011A', 'Jadwal Ujian - Lihat dan peserta jadwal', 52),
    ('0011B', 'Jadwal Ujian - Tambah', 53),
    ('0011C', 'Jadwal Ujian - Ubah', 54),
    ('0011D', 'Jadwal Ujian - Hapus', 55),
    ('0011E', 'Jadwal Ujian - Jeda', 56),
    ('0011F', 'Jadwal Ujian - Lanjutkan', 57),
    ('0012A', 'Token Ujian - Lihat', 58),
    ('0012B', 'Token Ujian - Buat', 59),
    ('0013A', 'Monitor peserta', 60),
    ('0014A', 'Ujian peserta - Lihat', 61),
    ('0014B', 'Ujian peserta - Reset', 62),
    ('0014C', 'Ujian peserta - Selesaikan', 63),
    ('0015A', 'Login peserta', 64),
    ('0016A', 'Koreksi - Lihat', 65),
    ('0016B', 'Koreksi - Simpan', 66),
    ('0016C', 'Koreksi - Lihat jawaban', 67),
    ('0017A', 'Hasil ujian', 68),
    ('0018A', 'Sumary banksoal - Lihat', 69),
    ('0018B', 'Sumary banksoal - Detail', 70),
    ('0018C', 'Sumary banksoal - Hitung ulang', 71),
    ('0019A', 'Ledger peserta', 72),
    ('0020A', 'Pengaturan', 73),
    ('0021A', 'Event - Lihat', 74),
    ('0021B', 'Event - Tambah', 75),
    ('0021C', 'Event - Ubah', 76),
    ('0021D', 'Event - Hapus', 77),
    ('0021E', 'Jadwal sesi - Lihat', 78),
    ('0021F', 'Document - Kartu peserta', 79),
    ('0021G', 'Jadwal sesi - Tambah', 80),
    ('0021H', 'Jadwal sesi - Hapus', 81),
    ('0021I', 'Jadwal sesi - Salin bawaan', 82),
    ('0021J', 'Jadwal sesi - Upload', 83),
    ('0021K', 'Ruang - Lihat peserta', 84),
    ('0021L', 'Ruang - Upload', 85),
    ('0021M', 'Ruang - Hapus peserta', 86),
    ('0021N', 'Ruang - Ubah', 87),
    ('0022A', 'Anggota group - Lihat', 88),
    ('0022B', 'Anggota group - Tambah', 89),
    ('0022C', 'Anggota group - Hapus', 90),
    ('0022D', 'Anggota group - Upload', 91),
    ('0023A', 'Backup - Lihat dan restore', 92),
    ('0023B', 'Database - Backup dan hapus data ujian', 93),
    ('0024A', 'Verifikasi perangkat', 94),
    ('0025A', 'Shortcut - Lihat', 95),
    ('0025B', 'Shortcut - Tambah', 96),
    ('0025C', 'Shortcut - Hapus', 97)
ON CONFLICT (code) DO NOTHING;

-- ---------------------------------------------------------------------------
-- Grants. "EVIL" is the full-access role and starts with every menu code;
-- "EVAL" and "OPRA" start with none and are granted through the admin
-- application. Seeded only while "EVIL" has no grant at all, so grants an
-- administrator has since changed are never put back.

INSERT INTO role_menus (role_code, menu_code)
SELECT 'EVIL', m.code
FROM menus m
WHERE NOT EXISTS (SELECT 1 FROM role_menus r WHERE r.role_code = 'EVIL')
ORDER BY m."order", m.code;

-- ---------------------------------------------------------------------------
-- Setting codes. Every value starts empty: an empty value is what each reader
-- treats as "not set" (the exam-browser secret in particular admits nobody
-- until an administrator sets it). A code needs its row before it can be
-- changed, since updating a missing code changes nothing.

INSERT INTO settings (code, "value") VALUES
    ('INSTANT_NAME', ''),
    ('INSTANT_CITY', ''),
    ('INSTANT_ADDRESS', ''),
    ('INSTANT_LOGO_1712LGX', ''),
    ('INSTANT_KOP_1712LGX', ''),
    ('EXAM_THEME', ''),
    ('EXAM_TEXT_WELCOME_PARSEDXX88', ''),
    ('EXAM_TEXT_FINISH_PARSEDXX88', ''),
    ('SECRET_ZUB_BROWSER', ''),
    ('BROWSER_ALLOW_TYPE', ''),
    ('BROWSER_AGENT', ''),
    ('LOGIN_ONCE_ATIME', ''),
    ('VERIFIED_DEVICE', ''),
    ('SECRET_ZUB_LOGOUT', ''),
    ('SECRET_ZUB_LOGOUT_ACTIVE', ''),
    ('AUTO_BLOCK', ''),
    ('MAX_COUNTER_OUT', ''),
    ('TOKEN_EXPIRED', '')
ON CONFLICT (code) DO NOTHING;
