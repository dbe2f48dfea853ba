/*
 * Declares one program-wide object per error, defined in errors.cpp, so that its address means the
 * same in every translation unit. Error and Result convert implicitly from an ErrorKind, so a
 * function can return one of these names directly. A new value needs both a declaration here and a
 * definition there.
 */
#pragma once
// The shared error values. Services return them; handlers compare them by
// identity (Error::Is) to choose the status and envelope.
#include "domain/error.hpp"

namespace domain {

// Without extern, a const defined here would be a separate object in each including file, and Is
// would fail between them.
extern const ErrorKind ErrAiNotActive;
extern const ErrorKind ErrAiServiceError;
extern const ErrorKind ErrAnswerAlreadyCorrect;
extern const ErrorKind ErrAnswerInvalid;
extern const ErrorKind ErrBanksoalLocked;
extern const ErrorKind ErrBanksoalNotFound;
extern const ErrorKind ErrDataNotFound;
extern const ErrorKind ErrDeviceInUse;
extern const ErrorKind ErrDeviceNotRegistered;
extern const ErrorKind ErrDeviceNotVerified;
extern const ErrorKind ErrInvalidTemplate;
extern const ErrorKind ErrInvalidTemplateDocx;
extern const ErrorKind ErrLoginNotAllowAgent;
extern const ErrorKind ErrLogoutCodeInvalid;
extern const ErrorKind ErrPermission;
extern const ErrorKind ErrPesertaAuthPFailed;
extern const ErrorKind ErrPhotoBusy;
extern const ErrorKind ErrPhotoLimit;
extern const ErrorKind ErrRaceConditionError;
extern const ErrorKind ErrSesiInvalid;
extern const ErrorKind ErrSoalNotFound;
extern const ErrorKind ErrTokenInvalid;
extern const ErrorKind ErrUjianInvalid;
extern const ErrorKind ErrUjianNotFound;
extern const ErrorKind ErrUserNotFound;
extern const ErrorKind ErrValidation;

}  // namespace domain
