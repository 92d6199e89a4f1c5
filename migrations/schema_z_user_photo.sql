-- The photo a user uploads: the stored path under the company's upload
-- folder, forward slashes.
ALTER TABLE `users` ADD COLUMN `photo` varchar(255) DEFAULT NULL;
