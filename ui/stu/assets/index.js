// placeholder bundle for stu
