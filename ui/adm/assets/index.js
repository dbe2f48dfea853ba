// placeholder bundle for adm
