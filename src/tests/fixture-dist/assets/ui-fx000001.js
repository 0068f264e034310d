export const greeting = "مرحبا بك في صفحة الاختبار";
