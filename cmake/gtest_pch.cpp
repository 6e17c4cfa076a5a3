// Carrier of the precompiled GoogleTest header that every suite reuses.
